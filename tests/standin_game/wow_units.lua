-- The stand-in's units: the player and group members, their names, classes and roles, the
-- group itself, experience and played time. Names follow the client's facts: on WoW: Forever
-- UnitName's second return is a member's surname, on Classic Era the realm of a member from
-- another realm; in combat inside an instance Forever hands addons secret names and GUIDs
-- of other units (their classes are no secret).
local floor = math.floor

return function(game, api, world)
  local facts = game.facts
  local function P() return world.player end

  local function member(unit)
    local g = world.group
    if unit == "player" then return P() end
    if not g then return nil end
    local raid = unit:match("^raid(%d+)$")
    if raid then return g.raid and g.members[tonumber(raid)] or nil end
    local party = unit:match("^party(%d+)$")
    if party then return (not g.raid) and g.members[tonumber(party) + 1] or nil end
    return nil
  end
  game.member = member

  -- Whether what the game says of this unit is secret to addons right now.
  local function hidden(m)
    return m ~= P() and game.restricted()
  end
  local function guid(m) return "Player-1-" .. m.name end
  game.guid = guid

  function api.UnitName(unit)
    local m = member(unit)
    if not m then return nil end
    local second
    if m ~= P() then -- the player's own realm is no second return
      if facts.unitNameSecond == "surname" then second = m.surname else second = m.realm end
    end
    return game.maybe_secret(hidden(m), m.name), game.maybe_secret(hidden(m), second)
  end
  function api.UnitExists(unit) return member(unit) ~= nil end
  function api.UnitClass(unit)
    local m = member(unit)
    if m then return m.className, m.class, m.classId end
  end
  function api.UnitRace(unit)
    local m = member(unit)
    if m then return m.raceName, m.race, m.raceId end
  end
  function api.UnitLevel(unit)
    local m = member(unit)
    return m and m.level or 0
  end
  function api.UnitSex(unit)
    local m = member(unit)
    return m and m.sex or 1
  end
  function api.UnitFactionGroup(unit)
    local m = member(unit)
    if m then return m.faction, m.faction end
  end
  function api.UnitGUID(unit)
    local m = member(unit)
    return m and game.maybe_secret(hidden(m), guid(m))
  end
  function api.UnitGroupRolesAssigned(unit)
    local m = member(unit)
    return m and m.assignedRole or "NONE"
  end
  function api.UnitXP() return P().xp end
  function api.UnitXPMax() return P().xpMax end
  function api.GetXPExhaustion() return P().rested end
  function api.GetMaxPlayerLevel() return 60 end
  function api.GetMoney() return P().money end
  function api.GetRealmName() return P().realm end
  function api.GetNormalizedRealmName() return (P().realm:gsub("[%s%-]", "")) end
  function api.UnitAffectingCombat() return world.inCombat end
  function api.InCombatLockdown() return world.inCombat end

  function api.IsInGuild() return P().guild ~= nil end
  function api.GetGuildInfo(unit)
    local m = member(unit)
    if not m or not m.guild then return nil end
    if m == P() then
      if world.guildNotLoaded then return nil end
      return m.guild.name, m.guild.rank, m.guild.rankIndex, nil
    end
    return m.guild
  end

  function api.IsInRaid() return world.group ~= nil and world.group.raid == true end
  function api.IsInGroup() return world.group ~= nil end
  function api.GetNumGroupMembers() return world.group and #world.group.members or 0 end
  function api.GetNumSubgroupMembers()
    return (world.group and not world.group.raid) and #world.group.members - 1 or 0
  end
  -- name is "Name-Realm" for a member of another realm.
  function api.GetRaidRosterInfo(i)
    local m = world.group and world.group.raid and world.group.members[i]
    if not m then return nil end
    local name = (m ~= P() and m.realm) and (m.name .. "-" .. m.realm) or m.name
    return game.maybe_secret(hidden(m), name), m.raidRank or 0, m.subgroup, m.level, m.className, m.class,
      "Molten Core", true, false, m.raidRole, false, game.maybe_secret(hidden(m), m.assignedRole or "NONE")
  end

  ----------------------------------------------------------------------------------------
  -- Played time and experience

  function api.RequestTimePlayed()
    game.count("RequestTimePlayed")
    game.after(0.4, function()
      local p = world.played
      game.fire("TIME_PLAYED_MSG", floor(p.total), floor(p.total - p.levelStart))
    end)
  end

  -- Experience from a kill or quest; a full bar is a level-up and a new talent point. The
  -- game raises the event while UnitLevel still answers the old level.
  function game.gain_xp(amount)
    local p = P()
    p.xp = p.xp + amount
    if p.xp >= p.xpMax then
      p.xp = p.xp - p.xpMax
      local newLevel = p.level + 1
      world.played.levelStart = world.played.total
      game.fire("PLAYER_LEVEL_UP", newLevel, 100, 0, 0, 2, 1, 1, 1, 1)
      p.level = newLevel
      p.xpMax = world.xpTable[newLevel] or 0
      game.gain_talent_point()
    end
    game.fire("PLAYER_XP_UPDATE", "player")
  end
end

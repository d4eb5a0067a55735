-- The stand-in's instances, buffs, the built-in damage meter and the loot messages.
--
-- Buffs: world.auras; an aura marked `restricted` has its spell id and name secret while
-- the player fights inside an instance on a client whose values are secret in combat.
-- During a boss encounter on such a client every aura read is secret as a whole, or raises
-- when world.auraReadRaises is set (as later builds are reported to do).
-- The damage meter: world.meterSessions, each with sources per Enum.DamageMeterType value,
-- a source that died with its deathTimeSeconds. The deaths type lists one source per death,
-- with a deathRecapID and the second (the meter's own window shows the second only for
-- such entries: Blizzard_DamageMeter/DamageMeterEntry.lua GetValueText); the other types
-- then carry 0. A client without the deaths type carries the second in every list. In
-- combat the session's numbers and names are secret.

-- Enum.DamageMeterType as DamageMeterConstantsDocumentation.lua publishes it (12.0.5).
local DAMAGE_METER_TYPE = { DamageDone = 0, Dps = 1, HealingDone = 2, Hps = 3, Absorbs = 4, Interrupts = 5,
  Dispels = 6, DamageTaken = 7, AvoidableDamageTaken = 8, Deaths = 9, EnemyDamageTaken = 10 }

return function(game, api, world)
  function api.IsInInstance()
    local i = world.instance
    if not i then return false, "none" end
    return true, i.type
  end
  function api.GetInstanceInfo()
    local i = world.instance
    if not i then return world.zone, "none", 0, "", 5, 0, false, 1, 0, nil end
    return i.name, i.type, i.difficultyID, i.difficultyName, i.maxPlayers, 0, false, i.instanceID, i.maxPlayers, nil
  end

  api["C_UnitAuras.GetAuraDataByIndex"] = function(unit, i, filter)
    if game.aura_restricted() then
      game.count("secretAuraRead")
      if world.auraReadRaises then error("C_UnitAuras.GetAuraDataByIndex: aura data is restricted", 2) end
    end
    local a = unit == "player" and (filter == nil or filter == "HELPFUL") and world.auras[i]
    local data
    if a then
      local hide = a.restricted and game.restricted()
      data = { name = game.maybe_secret(hide, a.name), spellId = game.maybe_secret(hide, a.spellId), icon = 136000,
        auraInstanceID = i }
    end
    if game.aura_restricted() then return game.secret(data) end
    return data
  end
  function api.UnitBuff(unit, i)
    local a = unit == "player" and world.auras[i]
    if not a then return nil end
    return a.name, 136000, 1, nil, 3600, 0, "player", false, false, a.spellId
  end

  -- This game's own copy: a test may take Deaths out to play a 12.0.0 client, whose sources
  -- carry the second of death in every list instead.
  local types = {}
  for k, v in pairs(DAMAGE_METER_TYPE) do types[k] = v end
  api["Enum.DamageMeterType"] = types
  api["Enum.DamageMeterSessionType"] = { Overall = 0, Current = 1, Expired = 2 }
  api["C_DamageMeter.IsDamageMeterAvailable"] = function() return true, "" end
  api["C_DamageMeter.GetAvailableCombatSessions"] = function()
    local list = {}
    for _, s in ipairs(world.meterSessions) do
      list[#list + 1] = { sessionID = s.sessionID, name = s.name, durationSeconds = s.durationSeconds }
    end
    return list
  end
  api["C_DamageMeter.GetCombatSessionFromID"] = function(id, meterType)
    assert(type(meterType) == "number", "GetCombatSessionFromID: type must be a DamageMeterType")
    local hide = world.inCombat
    for _, s in ipairs(world.meterSessions) do
      if s.sessionID == id then
        local sources = {}
        local deaths = types.Deaths
        if meterType == deaths then
          local seen = {}
          for _, list in pairs(s.sources) do
            for _, src in ipairs(list) do
              if (src.deathTimeSeconds or 0) > 0 and not seen[src.guid] then
                seen[src.guid] = true
                sources[#sources + 1] = { name = game.maybe_secret(hide, src.name), sourceGUID = src.guid,
                  classFilename = src.classFilename, specIconID = src.specIconID, totalAmount = game.maybe_secret(hide, 1),
                  isLocalPlayer = src.isLocalPlayer or false, deathRecapID = #sources + 1,
                  deathTimeSeconds = game.maybe_secret(hide, src.deathTimeSeconds) }
              end
            end
          end
        end
        for i, src in ipairs(meterType ~= deaths and s.sources[meterType] or {}) do
          sources[i] = { name = game.maybe_secret(hide, src.name), sourceGUID = src.guid,
            classFilename = src.classFilename, specIconID = src.specIconID,
            totalAmount = game.maybe_secret(hide, src.totalAmount), isLocalPlayer = src.isLocalPlayer or false,
            deathRecapID = 0, deathTimeSeconds = game.maybe_secret(hide, deaths and 0 or src.deathTimeSeconds or 0) }
        end
        return { combatSources = sources, maxAmount = 0, totalAmount = 0,
          durationSeconds = game.maybe_secret(hide, s.durationSeconds) }
      end
    end
    error("no meter session " .. tostring(id))
  end

  api.LOOT_ITEM = "%s receives loot: %s."
  api.LOOT_ITEM_MULTIPLE = "%s receives loot: %sx%d."
  api.LOOT_ITEM_SELF = "You receive loot: %s."
  api.LOOT_ITEM_SELF_MULTIPLE = "You receive loot: %sx%d."
  api.LOOT_ITEM_PUSHED_SELF = "You receive item: %s."
  api.LOOT_ITEM_PUSHED_SELF_MULTIPLE = "You receive item: %sx%d."
end

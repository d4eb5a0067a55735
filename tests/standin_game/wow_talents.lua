-- The stand-in's talents, professions and quests.
--
-- world.talents holds the classic trees (tabs, each a list of talents with tier, column,
-- maximum rank and id) and one rank table per talent group. Classic Era answers from them
-- with the old talent API: GetTalentTabInfo id first, GetTalentInfo with ten returns and no
-- talent id. WoW: Forever answers with the trait system, the way its own talent window
-- reads it (Camelot ClassTalentsFrame): one trait tree per class whose three groups are the
-- tabs (group id = tab id), one node per talent (node id = talent id, posY = tier, posX =
-- column), one combat config per talent group (spec group).
local TRAIT_CURRENCY = 1
local CONFIG_BASE = 1000
local SPELL_BASE = 100000

return function(game, api, world)
  local function talents() return world.talents end
  local function rank(tab, i, group)
    local g = talents().groups[group or talents().active]
    return g.ranks[tab] and g.ranks[tab][i] or 0
  end
  local function spent(tab, group)
    local sum = 0
    for i = 1, #talents().tabs[tab].talents do sum = sum + rank(tab, i, group) end
    return sum
  end

  ----------------------------------------------------------------------------------------
  -- Classic Era

  function api.GetNumTalentTabs() return #talents().tabs end
  function api.GetNumTalents(tab) return #talents().tabs[tab].talents end
  function api.GetActiveTalentGroup() return talents().active end
  function api.GetNumTalentGroups() return #talents().groups end
  function api.GetTalentTabInfo(tab, inspect, pet, group)
    local t = talents().tabs[tab]
    return t.id, t.name, "", 135000 + tab, spent(tab, group), t.name .. "Background", 0
  end
  function api.GetTalentInfo(tab, i, inspect, pet, group)
    local t = talents().tabs[tab].talents[i]
    local r = rank(tab, i, group)
    return t.name, 136000, t.tier, t.column, r, t.maxRank, true, r, true, false
  end
  function api.UnitCharacterPoints() return talents().groups[talents().active].unspent end

  ----------------------------------------------------------------------------------------
  -- WoW: Forever: traits

  local function treeID() return talents().treeID end
  local function configGroup(configID)
    local group = configID - CONFIG_BASE
    return talents().groups[group] and group or nil
  end
  -- node id -> tab, index
  local function node(id)
    for tab, t in ipairs(talents().tabs) do
      for i, talent in ipairs(t.talents) do
        if talent.id == id then return tab, i, talent end
      end
    end
  end

  api["C_SpecializationInfo.GetActiveSpecGroup"] = function() return talents().active end
  api["C_SpecializationInfo.GetCombatConfigIDForSpecGroup"] = function(group)
    return talents().groups[group] and CONFIG_BASE + group or nil
  end
  api.GetNumSpecGroups = function() return #talents().groups end
  api["C_ClassTalents.GetActiveConfigID"] = function() return CONFIG_BASE + talents().active end
  api["C_Traits.GetConfigInfo"] = function(configID)
    if not configGroup(configID) then return nil end
    return { ID = configID, type = 1, name = "", treeIDs = { treeID() }, usesSharedActionBars = false }
  end
  api["C_Traits.GetTreeNodes"] = function(tree)
    if tree ~= treeID() then return {} end
    local ids = {}
    for _, t in ipairs(talents().tabs) do
      for _, talent in ipairs(t.talents) do ids[#ids + 1] = talent.id end
    end
    table.sort(ids)
    return ids
  end
  api["C_Traits.GetNodeInfo"] = function(configID, nodeID)
    local group = configGroup(configID)
    local tab, i, talent = node(nodeID)
    if not (group and tab) then
      return { ID = 0, posX = 0, posY = 0, flags = 0, entryIDs = {}, groupIDs = {}, ranksPurchased = 0,
        activeRank = 0, currentRank = 0, maxRanks = 0, isVisible = false }
    end
    local r = rank(tab, i, group)
    local entryID = nodeID * 10
    return { ID = nodeID, posX = talent.column * 600, posY = talent.tier * 600, flags = 0, entryIDs = { entryID },
      groupIDs = { talents().tabs[tab].id }, ranksPurchased = r, activeRank = r, currentRank = r,
      maxRanks = talent.maxRank, activeEntry = { entryID = entryID, rank = r }, isVisible = true, type = 0 }
  end
  api["C_Traits.GetEntryInfo"] = function(configID, entryID)
    local _, _, talent = node(math.floor(entryID / 10))
    if not talent then return nil end
    return { definitionID = entryID + 1, type = 2, maxRanks = talent.maxRank, isAvailable = true,
      isDisplayError = false, conditionIDs = {} }
  end
  api["C_Traits.GetDefinitionInfo"] = function(definitionID)
    return { spellID = SPELL_BASE + math.floor(definitionID / 10) }
  end
  api["C_Spell.GetSpellName"] = function(spellID)
    local _, _, talent = node(spellID - SPELL_BASE)
    return talent and talent.name
  end
  api["C_Traits.GetTreeCurrencyInfo"] = function(configID, tree)
    local group = configGroup(configID)
    if not group or tree ~= treeID() then return {} end
    local total = 0
    for tab in ipairs(talents().tabs) do total = total + spent(tab, group) end
    return { { traitCurrencyID = TRAIT_CURRENCY, quantity = talents().groups[group].unspent, spent = total } }
  end
  api["C_Traits.GetGroupDisplayInfoByTreeID"] = function(tree)
    local list = {}
    if tree == treeID() then
      for tab, t in ipairs(talents().tabs) do
        list[#list + 1] = { groupID = t.id, displayName = t.name, icon = 135000 + tab }
      end
    end
    return list
  end
  api["C_Traits.GetGroupCurrencyInfo"] = function(configID, groupIDs)
    local group = configGroup(configID)
    local list = {}
    for tab, t in ipairs(talents().tabs) do
      for _, id in ipairs(groupIDs) do
        if id == t.id and group then
          list[#list + 1] = { traitNodeGroupID = id,
            currencyInfos = { { traitCurrencyID = TRAIT_CURRENCY, quantity = 0, spent = spent(tab, group) } } }
        end
      end
    end
    return list
  end

  ----------------------------------------------------------------------------------------
  -- Spending and gaining points

  -- Spends one point in the active group, as clicking a talent does.
  function game.learn(tab, i)
    local g = talents().groups[talents().active]
    assert(g.unspent > 0, "no talent point to spend")
    g.ranks[tab] = g.ranks[tab] or {}
    g.ranks[tab][i] = (g.ranks[tab][i] or 0) + 1
    g.unspent = g.unspent - 1
    if game.known_events.TRAIT_CONFIG_UPDATED then
      game.fire("TRAIT_CONFIG_UPDATED", CONFIG_BASE + talents().active)
    else
      game.fire("CHARACTER_POINTS_CHANGED", -1)
    end
  end

  -- A new point in the active group, as a level-up gives one.
  function game.gain_talent_point()
    local g = talents().groups[talents().active]
    g.unspent = g.unspent + 1
    if game.known_events.TRAIT_TREE_CURRENCY_INFO_UPDATED then
      game.fire("TRAIT_TREE_CURRENCY_INFO_UPDATED", treeID())
    else
      game.fire("CHARACTER_POINTS_CHANGED", 1)
    end
  end

  ----------------------------------------------------------------------------------------
  -- Skills, professions, quests

  -- The client's strings; the skill list's own header reads "Secondary Skills", no colon.
  api.TRADE_SKILLS, api.SECONDARY_SKILLS = "Professions", "Secondary Skills:"
  function api.GetNumSkillLines() return #world.skills end
  function api.GetSkillLineInfo(i)
    local s = world.skills[i]
    if s.header then return s.name, true, true, 0, 0, 0, 0 end
    return s.name, false, false, s.rank, 0, 0, s.max
  end
  function api.GetProfessions()
    local idx = {}
    for i, p in ipairs(world.professions) do idx[p.slot] = i end
    -- WoW: Forever's order: no archaeology; first aid after the two professions.
    return idx.first, idx.second, idx.firstAid, idx.fishing, idx.cooking
  end
  function api.GetProfessionInfo(i)
    local p = world.professions[i]
    return p.name, 136240, p.rank, p.max, 0, 0, 0, 0, 0, 0
  end
  api["C_QuestLog.IsQuestFlaggedCompleted"] = function(id) return world.questsDone[id] == true end
end

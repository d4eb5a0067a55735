-- Talents: the trees with their ranks, both talent groups with the points in the order they
-- were spent, and the talent plans the Larkspur app writes into Plans.lua (LK.plans), shown
-- beside the talent window and with /lk plan.
local _, LK = ...

local ipairs, pairs, select, tonumber, tostring, type = ipairs, pairs, select, tonumber, tostring, type
local format, concat, sort, min = string.format, table.concat, table.sort, math.min

-- nodeInfo[id] = { name, maxRank }: filled by every scan, read by the plan display.
local nodeInfo = {}

------------------------------------------------------------------------------------------
-- Reading one talent group. Each reader returns, for one group, the talents in tree order
-- ({ id, rank }), the trees ({ id, name, points, ranks }: one digit per talent), the unspent
-- points and the tree id, or nil while the game has no talent data.

-- WoW: Forever: the trait system, read as the game's own talent window reads it. Each talent
-- group (spec group) has a combat config; its one tree holds three node groups, the classic
-- trees, with the points spent in each; node ids are the ids the site's calculator uses.
local Traits = {}

function Traits.Available()
  return C_Traits and C_Traits.GetGroupDisplayInfoByTreeID and C_SpecializationInfo
    and C_SpecializationInfo.GetCombatConfigIDForSpecGroup and true or false
end

function Traits.Active()
  return C_SpecializationInfo.GetActiveSpecGroup() or 1
end

function Traits.Count()
  return GetNumSpecGroups and GetNumSpecGroups() or 1
end

local function TraitName(configID, info)
  local entryID = info.activeEntry and info.activeEntry.entryID or (info.entryIDs and info.entryIDs[1])
  local entry = entryID and C_Traits.GetEntryInfo(configID, entryID)
  local definition = entry and entry.definitionID and C_Traits.GetDefinitionInfo(entry.definitionID)
  if not definition then
    return nil
  end
  if definition.overrideName and definition.overrideName ~= "" then
    return definition.overrideName
  end
  return definition.spellID and C_Spell and C_Spell.GetSpellName and C_Spell.GetSpellName(definition.spellID)
end

function Traits.Read(group)
  local configID = C_SpecializationInfo.GetCombatConfigIDForSpecGroup(group)
  local config = configID and C_Traits.GetConfigInfo(configID)
  local treeID = config and config.treeIDs and config.treeIDs[1]
  if not treeID then
    return nil
  end
  local trees, byGroup, groupIDs = {}, {}, {}
  for _, display in ipairs(C_Traits.GetGroupDisplayInfoByTreeID(treeID) or {}) do
    local tree = { id = display.groupID, name = display.displayName, points = 0, nodes = {} }
    trees[#trees + 1] = tree
    byGroup[display.groupID] = tree
    groupIDs[#groupIDs + 1] = display.groupID
  end
  if #trees == 0 then
    return nil
  end
  for _, g in ipairs(C_Traits.GetGroupCurrencyInfo(configID, groupIDs) or {}) do
    local tree = byGroup[g.traitNodeGroupID]
    local currency = g.currencyInfos and g.currencyInfos[1]
    if tree and currency then
      tree.points = tonumber(currency.spent) or 0
    end
  end
  for _, nodeID in ipairs(C_Traits.GetTreeNodes(treeID) or {}) do
    local info = C_Traits.GetNodeInfo(configID, nodeID)
    if info and info.ID and info.ID ~= 0 then
      for _, groupID in ipairs(info.groupIDs or {}) do
        local tree = byGroup[groupID]
        if tree then
          tree.nodes[#tree.nodes + 1] = info
          nodeInfo[nodeID] = { name = TraitName(configID, info), maxRank = info.maxRanks }
          break
        end
      end
    end
  end
  local talents = {}
  for _, tree in ipairs(trees) do
    -- Tree order: row by row from the top, left to right, as the classic trees list them.
    sort(tree.nodes, function(a, b)
      if a.posY ~= b.posY then return a.posY < b.posY end
      return a.posX < b.posX
    end)
    local digits = {}
    for _, info in ipairs(tree.nodes) do
      local rank = tonumber(info.ranksPurchased) or 0
      talents[#talents + 1] = { id = info.ID, rank = rank }
      digits[#digits + 1] = tostring(min(rank, 9))
    end
    tree.ranks, tree.nodes = concat(digits), nil
  end
  local currency = C_Traits.GetTreeCurrencyInfo and C_Traits.GetTreeCurrencyInfo(configID, treeID, false)
  local unspent = currency and currency[1] and currency[1].quantity
  return talents, trees, unspent, treeID
end

-- Older clients (Classic Era): talent tabs. Their GetTalentInfo gives no talent id, so the
-- id is made from the talent's place in its tree.
local Tabs = {}

function Tabs.Available()
  return GetNumTalentTabs and GetTalentInfo and (GetNumTalentTabs() or 0) > 0
end

function Tabs.Active()
  return GetActiveTalentGroup and GetActiveTalentGroup() or 1
end

function Tabs.Count()
  return GetNumTalentGroups and GetNumTalentGroups() or 1
end

-- Tab facts from the older (name first) and newer (id first) forms of GetTalentTabInfo.
local function TabInfo(tab, group)
  local a, b, c, _, e = GetTalentTabInfo(tab, false, false, group)
  if type(a) == "number" then
    return a, b, e -- id, name, description, icon, points spent
  end
  return nil, a, c -- name, icon, points spent
end

function Tabs.Read(group)
  local talents, trees = {}, {}
  for tab = 1, GetNumTalentTabs() or 0 do
    local tabId, tabName, spent = TabInfo(tab, group)
    local digits = {}
    for i = 1, GetNumTalents(tab) or 0 do
      local name, _, tier, column, rank, maxRank = GetTalentInfo(tab, i, false, false, group)
      rank = tonumber(rank) or 0
      local id = tab * 10000 + (tier or 0) * 100 + (column or 0)
      nodeInfo[id] = { name = name, maxRank = maxRank }
      talents[#talents + 1] = { id = id, rank = rank }
      digits[#digits + 1] = tostring(min(rank, 9))
    end
    trees[tab] = { id = tabId, name = tabName, points = tonumber(spent) or 0, ranks = concat(digits) }
  end
  local unspent
  if GetUnspentTalentPoints then
    unspent = GetUnspentTalentPoints(false, false, group)
  elseif UnitCharacterPoints and group == Tabs.Active() then
    unspent = UnitCharacterPoints("player")
  end
  return talents, trees, unspent
end

local function Reader()
  if Traits.Available() then
    return Traits
  end
  if Tabs.Available() then
    return Tabs
  end
  return nil
end

local function ParseNodes(text)
  local ranks = {}
  if type(text) == "string" then
    for id, rank in text:gmatch("(%d+):(%d+)") do
      ranks[tonumber(id)] = tonumber(rank)
    end
  end
  return ranks
end

local function ParseOrder(text)
  local order = {}
  if type(text) == "string" then
    for id in text:gmatch("%d+") do
      order[#order + 1] = tonumber(id)
    end
  end
  return order
end

-- The order in which points were spent: the game does not keep it, so each scan compares
-- with the last one, appends new points and takes back the latest ones of refunded talents.
-- The first scan of a character lays existing points out in tree order.
local function UpdateOrder(old, talents)
  local before = ParseNodes(old and old.nodes)
  local order = old and ParseOrder(old.order) or {}
  for _, t in ipairs(talents) do
    local had = before[t.id] or 0
    for _ = t.rank + 1, had do
      for i = #order, 1, -1 do
        if order[i] == t.id then
          table.remove(order, i)
          break
        end
      end
    end
  end
  for _, t in ipairs(talents) do
    for _ = (before[t.id] or 0) + 1, t.rank do
      order[#order + 1] = t.id
    end
  end
  return order
end

local ranksNow = {} -- id -> rank in the active group, for the plan display

-- The saved record of one talent group: its ranks, the order points were spent, its points.
local function GroupRecord(group, read, old)
  local nodes, points = {}, 0
  for _, talent in ipairs(read.talents) do
    if talent.rank > 0 then
      nodes[#nodes + 1] = talent.id .. ":" .. talent.rank
      points = points + talent.rank
    end
  end
  return {
    group = group,
    nodes = concat(nodes, ","),
    order = concat(UpdateOrder(old, read.talents), ","),
    unspent = read.unspent,
    points = points,
  }
end

local function ScanTalents()
  -- No talent data yet (still loading): keep what was saved, or the order of points would
  -- be thrown away.
  local reader = Reader()
  if not reader then
    return
  end
  -- A group the game has no talents for (a second spec not unlocked) is left out.
  local active, count = reader.Active(), reader.Count()
  local reads = {}
  for group = 1, count do
    local talents, trees, unspent, treeID = reader.Read(group)
    if talents then
      reads[group] = { talents = talents, trees = trees, unspent = unspent, treeID = treeID }
    end
  end
  if not reads[active] then
    return
  end

  local c = LK.CharRecord()
  local old = type(c.talents) == "table" and c.talents or {}
  local oldGroups = {}
  for _, g in ipairs(type(old.groups) == "table" and old.groups or {}) do
    if type(g) == "table" and g.group then
      oldGroups[g.group] = g
    end
  end

  local t = { activeGroup = active, groups = {} }
  for group = 1, count do
    local read = reads[group]
    if read then
      t.groups[#t.groups + 1] = GroupRecord(group, read, oldGroups[group])
    end
    if group == active then
      ranksNow = {}
      for _, talent in ipairs(read.talents) do
        ranksNow[talent.id] = talent.rank
      end
      local trees, best = read.trees, nil
      t.trees = {}
      for tab, tree in ipairs(trees) do
        t.trees[tab] = { name = tree.name, points = tree.points, ranks = tree.ranks }
        if tree.points > 0 and (not best or tree.points > trees[best].points) then
          best = tab
        end
      end
      if best then
        t.specIndex, t.specID, t.specName = best, trees[best].id, trees[best].name
      end
      t.treeID = read.treeID
    end
  end
  c.talents = t
end

------------------------------------------------------------------------------------------
-- Talent plans (LK.plans, from Plans.lua)

-- The plan for this character's active talent group, or nil and the reason.
function LK.CurrentPlan()
  local plans = LK.plans
  if type(plans) ~= "table" or type(plans.chars) ~= "table" then
    return nil, "none"
  end
  local mine = plans.chars[LK.playerName:lower()]
  local class = select(2, UnitClass("player"))
  if type(mine) ~= "table" or type(mine.plans) ~= "table" or (mine.class and mine.class ~= class) then
    return nil, "none"
  end
  local reader = Reader()
  local active = reader and reader.Active() or 1
  for _, plan in ipairs(mine.plans) do
    if type(plan) == "table" and plan.group == active and type(plan.nodes) == "table" then
      return plan
    end
  end
  return nil, "group"
end

local function TalentName(id)
  local info = nodeInfo[id]
  return info and info.name or ("talent " .. id)
end

-- How far the character is along the plan: the next talent to take, and talents that hold
-- more points than the plan gives them.
function LK.PlanProgress(plan)
  local planned, nextId, nextRank = {}, nil, nil
  for _, id in ipairs(plan.nodes) do
    planned[id] = (planned[id] or 0) + 1
    if not nextId and planned[id] > (ranksNow[id] or 0) then
      nextId, nextRank = id, planned[id]
    end
  end
  local off = {}
  for id, rank in pairs(ranksNow) do
    if rank > (planned[id] or 0) then
      off[#off + 1] = { id = id, rank = rank, planned = planned[id] or 0 }
    end
  end
  sort(off, function(a, b) return a.id < b.id end)
  return { nextId = nextId, nextRank = nextRank, off = off, total = #plan.nodes }
end

-- The lines shown for the plan, in the panel and in chat.
function LK.PlanLines()
  local plan, why = LK.CurrentPlan()
  if not plan then
    if why == "group" then
      return { "No plan for this talent group. Set one to In game on the site for this spec." }
    end
    return { format("No talent plan for %s. Set a build to In game on the site and press Send plans to the game.", LK.playerName) }
  end
  local progress = LK.PlanProgress(plan)
  local lines = { format("%s (spec %d, %d points, level %d)", tostring(plan.name), plan.group, progress.total, plan.level or 60) }
  if progress.nextId then
    local info = nodeInfo[progress.nextId]
    lines[#lines + 1] = format("Next: %s (rank %d of %s)", TalentName(progress.nextId), progress.nextRank,
      info and tostring(info.maxRank) or "?")
  else
    lines[#lines + 1] = "Done: every point of the plan is spent."
  end
  for _, o in ipairs(progress.off) do
    lines[#lines + 1] = format("Off plan: %s has %d point(s), the plan gives it %d.", TalentName(o.id), o.rank, o.planned)
  end
  return lines
end

local panel

local function PlanPanel()
  if panel then
    return panel
  end
  panel = CreateFrame("Frame", nil, UIParent)
  panel:SetSize(320, 130)
  panel:SetPoint("CENTER")
  panel:SetFrameStrata("DIALOG")
  panel:EnableMouse(true)
  panel:SetMovable(true)
  panel:RegisterForDrag("LeftButton")
  panel:SetScript("OnDragStart", panel.StartMoving)
  panel:SetScript("OnDragStop", panel.StopMovingOrSizing)
  local bg = panel:CreateTexture(nil, "BACKGROUND")
  bg:SetAllPoints()
  bg:SetColorTexture(0, 0, 0, 0.8)

  panel.title = panel:CreateFontString(nil, "OVERLAY", "GameFontNormal")
  panel.title:SetPoint("TOPLEFT", 10, -10)
  panel.title:SetText("Talent plan from the site")
  panel.body = panel:CreateFontString(nil, "OVERLAY", "GameFontHighlightSmall")
  panel.body:SetPoint("TOPLEFT", 10, -30)
  panel.body:SetWidth(300)
  panel.body:SetJustifyH("LEFT")

  -- The calculator link, selectable for copying (the game cannot open web pages).
  panel.link = CreateFrame("EditBox", nil, panel, "InputBoxTemplate")
  panel.link:SetSize(290, 20)
  panel.link:SetPoint("BOTTOMLEFT", 14, 8)
  panel.link:SetAutoFocus(false)
  panel.link:SetScript("OnEditFocusGained", function(self) self:HighlightText() end)
  panel.link:SetScript("OnEscapePressed", function(self) self:ClearFocus() end)
  panel.link:SetScript("OnTextChanged", function(self, user)
    if user then self:SetText(self.url or "") end
  end)

  local close = CreateFrame("Button", nil, panel, "UIPanelCloseButton")
  close:SetPoint("TOPRIGHT", 2, 2)
  panel:Hide()
  return panel
end

function LK.RefreshPlanPanel()
  if not panel then
    return
  end
  panel.body:SetText(concat(LK.PlanLines(), "\n"))
  local plan = LK.CurrentPlan()
  local url = plan and type(plan.link) == "string" and plan.link or ""
  panel.link.url = url
  panel.link:SetText(url)
  if url == "" then
    panel.link:Hide()
  else
    panel.link:Show()
  end
end

local function ShowPlanPanel(anchor)
  local p = PlanPanel()
  if anchor then
    p:ClearAllPoints()
    p:SetPoint("TOPLEFT", anchor, "TOPRIGHT", -30, -12)
  end
  LK.RefreshPlanPanel()
  p:Show()
end

-- The game's talent window, loaded on demand: on WoW: Forever the talents page of the
-- spells and talents frame (Blizzard_PlayerSpells), on older clients Blizzard_TalentUI's own.
local TALENT_UIS = { Blizzard_PlayerSpells = true, Blizzard_TalentUI = true }

local function TalentFrame()
  if PlayerSpellsFrame then
    return PlayerSpellsFrame.TalentsFrame
  end
  return PlayerTalentFrame
end

-- Show the plan beside the game's talent window.
local function HookTalentFrame()
  local talentFrame = TalentFrame()
  if not talentFrame or LK.talentFrameHooked then
    return
  end
  LK.talentFrameHooked = true
  talentFrame:HookScript("OnShow", function(self)
    if LK.CurrentPlan() then
      ShowPlanPanel(self)
    end
  end)
  talentFrame:HookScript("OnHide", function()
    if panel then panel:Hide() end
  end)
end

local function NextHint()
  local plan = LK.CurrentPlan()
  if plan and LK.options.planHints then
    local progress = LK.PlanProgress(plan)
    if progress.nextId then
      LK.Print(format("talent plan %s: next %s.", tostring(plan.name), TalentName(progress.nextId)))
    end
  end
end

LK.OnReady(function()
  local function Changed()
    LK.Schedule("talents", 0.5, function()
      ScanTalents()
      LK.RefreshPlanPanel()
    end)
  end
  local function Spent()
    Changed()
    LK.Schedule("talentHint", 0.6, NextHint)
  end
  -- Spending points: the trait config is saved (WoW: Forever), or the character's points
  -- go down (older clients).
  LK.On("TRAIT_CONFIG_UPDATED", Spent)
  LK.On("CHARACTER_POINTS_CHANGED", function(delta)
    if type(delta) == "number" and delta < 0 then
      Spent()
    else
      Changed()
    end
  end)
  LK.On("TRAIT_TREE_CURRENCY_INFO_UPDATED", Changed)
  LK.On("PLAYER_TALENT_UPDATE", Changed)
  LK.On("ACTIVE_TALENT_GROUP_CHANGED", Changed)

  LK.On("ADDON_LOADED", function(name)
    if TALENT_UIS[name] then
      HookTalentFrame()
    end
  end)
  HookTalentFrame()
end)

LK.OnReady(function()
  ScanTalents()
  local plan = LK.CurrentPlan()
  if plan and LK.options.planHints then
    LK.Print(format("talent plan %s is loaded. /lk plan shows it.", tostring(plan.name)))
    NextHint()
  end
end)

LK.Command("plan", "show the talent plan from the site", function()
  if panel and panel:IsShown() then
    panel:Hide()
    return
  end
  ScanTalents()
  ShowPlanPanel()
  for _, line in ipairs(LK.PlanLines()) do
    LK.Print(line)
  end
end)

LK.OnLogout(ScanTalents)

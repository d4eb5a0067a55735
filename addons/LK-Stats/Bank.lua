-- Bags and the personal bank (private: only the player reads them on the site, unless they
-- choose to show them to the guild), the guild bank with its logs, and the guild roster.
local _, LK = ...

local ipairs, pairs, tonumber, type = ipairs, pairs, tonumber, type

------------------------------------------------------------------------------------------
-- Bags and bank

local Container = C_Container
local NumSlots = (Container and Container.GetContainerNumSlots) or GetContainerNumSlots

-- count and link of one slot, from the table API or the older one with many returns.
local function SlotItem(bag, slot)
  if Container and Container.GetContainerItemInfo then
    local info = Container.GetContainerItemInfo(bag, slot)
    if info then
      return info.stackCount, info.hyperlink
    end
    return nil
  end
  local _, count, _, _, _, _, link = GetContainerItemInfo(bag, slot)
  return count, link
end

-- The bag ids. Clients with bank tabs (WoW: Forever, on the current engine) number them in
-- Enum.BagIndex: the backpack and bags 0 to 4, the reagent bag 5, the bank tabs
-- CharacterBankTab_1 (6) and on. Older clients (Classic Era) have the bank itself
-- (BANK_CONTAINER, -1) and the bank bags right after the bags, NUM_BAG_SLOTS + 1 to
-- NUM_BAG_SLOTS + NUM_BANKBAGSLOTS, as their bank window reads them.
local BagIndex = Enum and Enum.BagIndex
local BANK_TABS = BagIndex and BagIndex.CharacterBankTab_1 and true or false
local BACKPACK = BACKPACK_CONTAINER or 0
local BAG_COUNT = NUM_BAG_SLOTS or 4

local function BagIds()
  local ids = {}
  for bag = BACKPACK, BACKPACK + BAG_COUNT do
    ids[#ids + 1] = bag
  end
  if BANK_TABS and BagIndex.ReagentBag then
    ids[#ids + 1] = BagIndex.ReagentBag
  end
  if KEYRING_CONTAINER and not BANK_TABS then
    ids[#ids + 1] = KEYRING_CONTAINER
  end
  return ids
end

local function BankIds()
  local ids = {}
  if BANK_TABS then
    local tab = 1
    while BagIndex["CharacterBankTab_" .. tab] do
      ids[#ids + 1] = BagIndex["CharacterBankTab_" .. tab]
      tab = tab + 1
    end
    return ids
  end
  ids[1] = BANK_CONTAINER or -1
  for bag = BAG_COUNT + 1, BAG_COUNT + (NUM_BANKBAGSLOTS or 6) do
    ids[#ids + 1] = bag
  end
  return ids
end

-- A container set: every bag with slots, each filled slot as "slot:count:itemstring".
local function ContainerSet(ids)
  local containers = {}
  for _, bag in ipairs(ids) do
    local size = NumSlots(bag) or 0
    if size > 0 then
      local items = {}
      for slot = 1, size do
        local count, link = SlotItem(bag, slot)
        local istr = LK.ItemString(link)
        if istr then
          items[#items + 1] = slot .. ":" .. (tonumber(count) or 1) .. ":" .. istr
        end
      end
      containers[#containers + 1] = { bag = bag, size = size, items = items }
    end
  end
  return { at = time(), containers = containers }
end

local bankOpen = false

local function ScanBags()
  LK.PrivateRecord().bags = ContainerSet(BagIds())
end

local function ScanBank()
  if bankOpen then
    LK.PrivateRecord().bank = ContainerSet(BankIds())
  end
end

local function QueueBagScan()
  LK.Schedule("bags", 1, ScanBags)
  if bankOpen then
    LK.Schedule("bank", 1, ScanBank)
  end
end

------------------------------------------------------------------------------------------
-- Guild bank. Tabs are read one at a time: query a tab, wait for the game to say its slots
-- arrived, read it, go on. Reading a tab whose data has not arrived would record it empty.

-- The guild bank window's own count (a local of Blizzard_GuildBankUI, not a global).
local SLOTS_PER_TAB = 98
local MAX_TABS = MAX_GUILDBANK_TABS or 8
local TAB_WAIT = 3 -- seconds to wait for a tab before moving on without it

local guildBankOpen = false
local tabQueue, tabIndex = {}, 0 -- the viewable tabs, and the one being read

local function GuildBankRecord()
  local key = LK.GuildKey()
  if not key then
    return nil
  end
  local gb = LK.db.guildBank[key]
  if type(gb) ~= "table" then
    gb = { tabs = {}, log = {}, moneyLog = {} }
    LK.db.guildBank[key] = gb
  end
  local guild, _, _, guildRealm = GetGuildInfo("player")
  gb.guild = guild
  gb.realm = (guildRealm and guildRealm ~= "") and guildRealm or LK.realmName
  gb.updatedAt = time()
  gb.serverUpdatedAt = LK.ServerNow()
  gb.updatedBy = LK.charKey
  return gb
end

local function ReadTab(tab)
  local gb = GuildBankRecord()
  if not gb then
    return
  end
  local name, icon = GetGuildBankTabInfo(tab)
  local items = {}
  for slot = 1, SLOTS_PER_TAB do
    local istr = LK.ItemString(GetGuildBankItemLink(tab, slot))
    if istr then
      local _, count = GetGuildBankItemInfo(tab, slot)
      items[#items + 1] = slot .. ":" .. (tonumber(count) or 1) .. ":" .. istr
    end
  end
  if type(gb.tabs) ~= "table" then
    gb.tabs = {}
  end
  gb.tabs[tab] = { name = name, icon = icon, items = items, at = time(), by = LK.charKey }
end

local function QueryNextTab()
  tabIndex = tabIndex + 1
  local tab = tabQueue[tabIndex]
  if not tab or not guildBankOpen then
    LK.Cancel("guildBankTab")
    return
  end
  QueryGuildBankTab(tab)
  LK.Schedule("guildBankTab", TAB_WAIT, QueryNextTab)
end

local function OnTabSlots()
  if not guildBankOpen then
    return
  end
  local tab = tabQueue[tabIndex]
  if tab and LK.IsScheduled("guildBankTab") then
    -- Slots arrive in several bursts; read once they have settled.
    LK.Schedule("guildBankTab", 0.3, function()
      ReadTab(tab)
      QueryNextTab()
    end)
  elseif GetCurrentGuildBankTab then
    -- Every tab is read: this is a deposit or withdrawal in the tab on screen.
    LK.Schedule("guildBankCurrent", 1, function()
      ReadTab(GetCurrentGuildBankTab())
    end)
  end
end

local function Age(y, mo, d, h)
  return { y = y or 0, mo = mo or 0, d = d or 0, h = h or 0 }
end

local function ReadLogs()
  local gb = GuildBankRecord()
  if not gb then
    return
  end
  local log = {}
  for _, tab in ipairs(tabQueue) do
    for i = 1, GetNumGuildBankTransactions(tab) or 0 do
      local kind, who, link, count, tab1, tab2, y, mo, d, h = GetGuildBankTransaction(tab, i)
      log[#log + 1] = { tab = tab, kind = kind, who = who, istr = LK.ItemString(link), n = count,
        tab1 = tab1, tab2 = tab2, ago = Age(y, mo, d, h) }
    end
  end
  gb.log = log
  local moneyLog = {}
  for i = 1, GetNumGuildBankMoneyTransactions() or 0 do
    local kind, who, amount, y, mo, d, h = GetGuildBankMoneyTransaction(i)
    moneyLog[#moneyLog + 1] = { kind = kind, who = who, amount = amount, ago = Age(y, mo, d, h) }
  end
  gb.moneyLog = moneyLog
end

local function ReadMoney()
  local gb = guildBankOpen and GuildBankRecord()
  if gb then
    gb.money = GetGuildBankMoney()
    gb.numTabs = GetNumGuildBankTabs()
  end
end

local function OpenGuildBank()
  if guildBankOpen or not LK.options.guildBank or not LK.GuildKey() then
    return
  end
  guildBankOpen = true
  tabQueue, tabIndex = {}, 0
  local gb = GuildBankRecord()
  for tab = 1, GetNumGuildBankTabs() or 0 do
    local _, _, viewable = GetGuildBankTabInfo(tab)
    if viewable then
      tabQueue[#tabQueue + 1] = tab
      QueryGuildBankLog(tab)
    elseif type(gb.tabs) == "table" then
      gb.tabs[tab] = nil -- no longer ours to see: drop what an earlier visit saw
    end
  end
  QueryGuildBankLog(MAX_TABS + 1) -- the gold log
  ReadMoney()
  QueryNextTab()
end

local function CloseGuildBank()
  if guildBankOpen and LK.IsScheduled("guildBankLog") then
    LK.Cancel("guildBankLog")
    ReadLogs()
  end
  guildBankOpen = false
  LK.Cancel("guildBankTab")
end

------------------------------------------------------------------------------------------
-- Guild roster, at most every ten minutes

local ROSTER_EVERY = 600
local RequestRoster = (C_GuildInfo and C_GuildInfo.GuildRoster) or GuildRoster

local function RosterDue(key)
  local r = LK.db.guildRoster[key]
  return type(r) ~= "table" or type(r.at) ~= "number" or time() - r.at >= ROSTER_EVERY
end

-- The class file name ("MAGE") of a class name as the game shows it, from the game's own
-- lists of class names (male and female forms).
local classFiles
local function ClassFile(shown)
  if not classFiles then
    classFiles = {}
    for _, names in ipairs({ LOCALIZED_CLASS_NAMES_FEMALE, LOCALIZED_CLASS_NAMES_MALE }) do
      if type(names) == "table" then
        for file, text in pairs(names) do
          classFiles[text] = file
        end
      end
    end
  end
  return classFiles[shown]
end

local function ScanRoster()
  local key = LK.GuildKey()
  if not key or not RosterDue(key) then
    return
  end
  local total = GetNumGuildMembers()
  if not total or total == 0 then
    return
  end
  local members = {}
  for i = 1, total do
    local name, rank, rankIndex, level, className = GetGuildRosterInfo(i)
    local classToken = ClassFile(className)
    name = LK.FullName(name)
    if name then
      -- "|" separates the fields; the app reads "!" in a rank name back as it is.
      rank = (rank or ""):gsub("|", "!")
      members[#members + 1] = name .. "|" .. (rankIndex or "") .. "|" .. rank .. "|" .. (level or "") .. "|" .. (classToken or "")
    end
  end
  LK.db.guildRoster[key] = { at = time(), by = LK.charKey, members = members }
end

local function AskForRoster()
  local key = LK.options.roster and IsInGuild() and LK.GuildKey()
  if key and RequestRoster and RosterDue(key) then
    RequestRoster()
  end
end

------------------------------------------------------------------------------------------

LK.OnReady(function()
  LK.On("BAG_UPDATE", QueueBagScan)
  LK.On("PLAYERBANKSLOTS_CHANGED", QueueBagScan)
  LK.On("BANKFRAME_OPENED", function()
    bankOpen = true
    ScanBank()
  end)
  LK.On("BANKFRAME_CLOSED", function()
    if LK.IsScheduled("bank") then
      LK.Cancel("bank")
      ScanBank()
    end
    bankOpen = false
  end)

  LK.On("GUILDBANKFRAME_OPENED", OpenGuildBank)
  LK.On("GUILDBANKFRAME_CLOSED", CloseGuildBank)
  -- Newer clients announce the guild bank through the interaction manager instead.
  local interaction = Enum and Enum.PlayerInteractionType and Enum.PlayerInteractionType.GuildBanker
  if interaction then
    LK.On("PLAYER_INTERACTION_MANAGER_FRAME_SHOW", function(kind)
      if kind == interaction then OpenGuildBank() end
    end)
    LK.On("PLAYER_INTERACTION_MANAGER_FRAME_HIDE", function(kind)
      if kind == interaction then CloseGuildBank() end
    end)
  end
  LK.On("GUILDBANKBAGSLOTS_CHANGED", OnTabSlots)
  LK.On("GUILDBANKLOG_UPDATE", function()
    if guildBankOpen then
      LK.Schedule("guildBankLog", 1, ReadLogs)
    end
  end)
  LK.On("GUILDBANK_UPDATE_MONEY", ReadMoney)

  LK.On("GUILD_ROSTER_UPDATE", function()
    if LK.options.roster then
      LK.Schedule("roster", 2, ScanRoster)
    end
  end)
  -- Checked every minute; asks only once the last scan is ten minutes old.
  LK.Every("rosterRequest", 60, AskForRoster, 5)
end)
LK.OnReady(ScanBags)

LK.OnLogout(function()
  ScanBags()
  CloseGuildBank()
end)

-- The character record (who, guild, level, item level, gear, professions, attunements) and
-- the private money and mailbox. Bags and banks are in Bank.lua, looks in Look.lua, talents
-- in Talents.lua.
local _, LK = ...

local ipairs, select, tonumber, type = ipairs, select, tonumber, type

local SLOT_FIRST, SLOT_LAST = 1, 19
local SLOT_SHIRT, SLOT_MAINHAND, SLOT_OFFHAND, SLOT_TABARD = 4, 16, 17, 19

-- Quests whose completion opens a raid or dungeon, in the order the site lists them.
local ATTUNEMENT_QUESTS = {
  7848, -- Attunement to the Core (Molten Core)
  6502, -- Drakefire Amulet (Onyxia's Lair, Alliance)
  6602, -- Blood of the Black Dragon Champion (Onyxia's Lair, Horde)
  4743, -- Seal of Ascension (Upper Blackrock Spire)
  7761, -- Blackhand's Command (Blackwing Lair)
  9121, 9122, 9123, -- The Dread Citadel - Naxxramas
}

local IsQuestDone = (C_QuestLog and C_QuestLog.IsQuestFlaggedCompleted) or IsQuestFlaggedCompleted

function LK.Gear()
  local gear = {}
  for slot = SLOT_FIRST, SLOT_LAST do
    gear[slot] = LK.ItemString(GetInventoryItemLink("player", slot))
  end
  return gear
end

-- Without GetAverageItemLevel: the mean over the slots the game counts, a two-hander
-- counting twice when the off hand is empty.
local function ComputedItemLevel()
  local total, count = 0, 0
  for slot = SLOT_FIRST, SLOT_LAST do
    if slot ~= SLOT_SHIRT and slot ~= SLOT_TABARD then
      count = count + 1
      local link = GetInventoryItemLink("player", slot)
      if link then
        local _, _, _, level, _, _, _, _, equipLoc = LK.ItemInfo(link)
        level = tonumber(level) or 0
        total = total + level
        if slot == SLOT_MAINHAND and equipLoc == "INVTYPE_2HWEAPON" and not GetInventoryItemLink("player", SLOT_OFFHAND) then
          total = total + level
        end
      end
    end
  end
  return count > 0 and LK.Round(total / count, 2) or nil
end

local function ItemLevels()
  if GetAverageItemLevel then
    local avg, equipped = GetAverageItemLevel()
    return LK.Round(avg, 2), LK.Round(equipped or avg, 2)
  end
  local level = ComputedItemLevel()
  return level, level
end

-- Professions: the profession API where the client has it, else the skill list under its
-- Professions and Secondary Skills headers. Returns nil while the game has not sent them.
local function Professions()
  local list = {}
  if GetProfessions then
    -- WoW: Forever's professions book: the two professions, first aid, fishing, cooking;
    -- listed in the book's order.
    local prof1, prof2, firstAid, fishing, cooking = GetProfessions()
    local slots = { { prof1, "primary" }, { prof2, "primary" }, { cooking, "secondary" },
      { fishing, "secondary" }, { firstAid, "secondary" } }
    for _, s in ipairs(slots) do
      if s[1] then
        local name, _, rank, max = GetProfessionInfo(s[1])
        if name then
          list[#list + 1] = { name = name, rank = rank, max = max, cat = s[2] }
        end
      end
    end
    return list
  end
  if not GetNumSkillLines then
    return nil
  end
  local lines = GetNumSkillLines()
  if not lines or lines == 0 then
    return nil
  end
  -- The game's strings may end in a colon ("Secondary Skills:"); the list's headers do not.
  local function header(text)
    return type(text) == "string" and (text:gsub(":%s*$", "")) or nil
  end
  local primary, secondary = header(TRADE_SKILLS), header(SECONDARY_SKILLS)
  local cat
  for i = 1, lines do
    local name, isHeader, _, rank, _, _, max = GetSkillLineInfo(i)
    if isHeader then
      cat = (name == primary and "primary") or (name == secondary and "secondary") or nil
    elseif cat and name then
      list[#list + 1] = { name = name, rank = rank, max = max, cat = cat }
    end
  end
  return list
end

local function Attunements()
  if not IsQuestDone then
    return nil
  end
  local done = {}
  for _, quest in ipairs(ATTUNEMENT_QUESTS) do
    if IsQuestDone(quest) then
      done[quest] = true
    end
  end
  return done
end

function LK.CharRecord()
  local key = LK.charKey
  local c = LK.db.chars[key]
  if type(c) ~= "table" then
    c = {}
    LK.db.chars[key] = c
  end
  return c
end

function LK.PrivateRecord()
  local key = LK.charKey
  local p = LK.db.private[key]
  if type(p) ~= "table" then
    p = {}
    LK.db.private[key] = p
  end
  return p
end

local function ScanCharacter()
  local c = LK.CharRecord()
  c.name = LK.playerName
  c.realm = LK.realmName
  c.class = select(2, UnitClass("player"))
  c.race = select(2, UnitRace("player"))
  c.faction = UnitFactionGroup("player")
  c.sex = UnitSex("player")
  c.level = UnitLevel("player")

  -- Right after login the game may not have the guild yet; keep what we knew until it does.
  local guild, rank, rankIndex = GetGuildInfo("player")
  if guild or not IsInGuild() then
    c.guild, c.guildRank, c.guildRankIndex = guild, rank, rankIndex
  end

  c.avgItemLevel, c.equippedItemLevel = ItemLevels()
  c.gear = LK.Gear()
  c.professions = Professions() or c.professions
  c.attunements = Attunements() or c.attunements
  c.updatedAt = time()
  c.serverUpdatedAt = LK.ServerNow()
end
LK.ScanCharacter = ScanCharacter

local function ScanMoney()
  local p = LK.PrivateRecord()
  p.money = GetMoney()
  p.moneyAt = time()
end

------------------------------------------------------------------------------------------
-- Mailbox

local ATTACHMENTS = ATTACHMENTS_MAX_RECEIVE or 12
local mailOpen = false

local function ScanMail()
  if not LK.options.mail or not mailOpen then
    return
  end
  local mails = {}
  for i = 1, GetInboxNumItems() do
    local _, _, sender, subject, money, cod, daysLeft, hasItem = GetInboxHeaderInfo(i)
    local items = {}
    if hasItem then
      for a = 1, ATTACHMENTS do
        local istr = LK.ItemString(GetInboxItemLink(i, a))
        if istr then
          local count = select(4, GetInboxItem(i, a))
          items[#items + 1] = (tonumber(count) or 1) .. ":" .. istr
        end
      end
    end
    mails[#mails + 1] = {
      from = sender,
      subject = subject,
      money = money,
      cod = cod,
      daysLeft = LK.Round(daysLeft, 2),
      items = items,
    }
  end
  LK.PrivateRecord().mail = { at = time(), mails = mails }
end

------------------------------------------------------------------------------------------

local function QueueScan()
  LK.Schedule("character", 1, ScanCharacter)
end

LK.OnReady(function()
  for _, event in ipairs({ "PLAYER_EQUIPMENT_CHANGED", "PLAYER_LEVEL_UP", "PLAYER_GUILD_UPDATE",
    "SKILL_LINES_CHANGED", "QUEST_TURNED_IN" }) do
    LK.On(event, QueueScan)
  end
  LK.On("PLAYER_MONEY", ScanMoney)
  LK.On("MAIL_SHOW", function()
    mailOpen = true
  end)
  LK.On("MAIL_INBOX_UPDATE", function()
    LK.Schedule("mail", 0.5, ScanMail)
  end)
  LK.On("MAIL_CLOSED", function()
    if LK.IsScheduled("mail") then
      LK.Cancel("mail")
      ScanMail()
    end
    mailOpen = false
  end)
end)
-- The first scans run apart from the event setup: a failing scan must not leave the
-- events unwatched.
LK.OnReady(ScanCharacter)
LK.OnReady(ScanMoney)

LK.OnLogout(ScanCharacter)
LK.OnLogout(ScanMoney)

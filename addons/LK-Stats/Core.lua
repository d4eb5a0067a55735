-- LK-Stats core: the saved table, one event frame shared by every module, a small scheduler,
-- slash commands and helpers for names, items and times. The other files load after this one
-- and hook in through LK.On, LK.OnReady, LK.OnLogout and LK.Command.
local addonName, LK = ...

-- The one global besides LarkspurDB: for /dump, macros and other addons.
LKStats = LK

local pairs, ipairs, type, tostring, tonumber, select = pairs, ipairs, type, tostring, tonumber, select
local floor, format = math.floor, string.format
local sort = table.sort

-- The Larkspur app reads schema 2 and refuses any other.
local SCHEMA = 2

local GetMetadata = (C_AddOns and C_AddOns.GetAddOnMetadata) or GetAddOnMetadata
LK.name = addonName
LK.version = (GetMetadata and GetMetadata(addonName, "Version")) or "unknown"

-- Column order of the compact meter rows in sessions; saved with the data so the app can
-- read rows written by older or newer versions.
LK.METER_COLS = "class,specIcon,damage,healing,absorbs,interrupts,dispels,taken,avoidable,deaths,diedAt"

LK.defaults = {
  sessions = true,    -- dungeon and raid sessions with their boss pulls
  loot = true,        -- who looted what in raids
  combatLog = true,   -- turn the game's combat log on in raids (and off again after)
  lootQuality = 2,    -- lowest item quality kept in the loot list (2 = uncommon)
  guildBank = true,   -- guild bank tabs, logs and gold
  roster = true,      -- guild roster every ten minutes
  mail = true,        -- mailbox contents (private: only you can read them on the site)
  planHints = true,   -- tell at login which talent the plan from the site takes next
  keepSessions = 60,  -- sessions kept in the saved file, oldest dropped first
}

------------------------------------------------------------------------------------------
-- Events

local frame = CreateFrame("Frame")
local handlers = {}

-- Runs fn(...) and gives its first result. An error in one part must not keep the other
-- parts from their events, so it goes to the game's error handler (the error frame, or an
-- error-catching addon), the result is nil and the caller carries on.
function LK.Try(fn, ...)
  local ok, result = pcall(fn, ...)
  if ok then
    return result
  end
  local report = geterrorhandler and geterrorhandler()
  if report then
    report(result)
  end
  return nil
end
local Call = LK.Try

-- Calls fn(...) for every firing of a game event. Returns false when this client does not
-- know the event (registering one is an error in the game), so callers can fall back.
function LK.On(event, fn)
  local list = handlers[event]
  if not list then
    if not pcall(frame.RegisterEvent, frame, event) then
      return false
    end
    list = {}
    handlers[event] = list
  end
  list[#list + 1] = fn
  return true
end

frame:SetScript("OnEvent", function(_, event, ...)
  local list = handlers[event]
  if list then
    for i = 1, #list do
      Call(list[i], ...)
    end
  end
end)

------------------------------------------------------------------------------------------
-- Scheduler: one OnUpdate loop for every delayed or repeating job. Works on every client,
-- with or without C_Timer. Jobs are keyed, so scheduling a key again replaces the old job:
-- that is how bursts of events collapse into one scan.

local jobs = {}
local sinceCheck = 0
local CHECK_EVERY = 0.1

function LK.Schedule(key, delay, fn)
  jobs[key] = { due = GetTime() + delay, fn = fn }
end

function LK.Every(key, period, fn, firstDelay)
  jobs[key] = { due = GetTime() + (firstDelay or period), fn = fn, every = period }
end

function LK.Cancel(key)
  jobs[key] = nil
end

function LK.IsScheduled(key)
  return jobs[key] ~= nil
end

local function RunDueJobs()
  local now = GetTime()
  local due = {}
  for key, job in pairs(jobs) do
    if job.due <= now then
      due[#due + 1] = key
    end
  end
  if #due == 0 then
    return
  end
  sort(due, function(a, b)
    if jobs[a].due ~= jobs[b].due then
      return jobs[a].due < jobs[b].due
    end
    return a < b
  end)
  for _, key in ipairs(due) do
    local job = jobs[key]
    if job then
      if job.every then
        job.due = now + job.every
      else
        jobs[key] = nil
      end
      Call(job.fn)
    end
  end
end

frame:SetScript("OnUpdate", function(_, elapsed)
  sinceCheck = sinceCheck + elapsed
  if sinceCheck >= CHECK_EVERY then
    sinceCheck = 0
    RunDueJobs()
  end
end)

------------------------------------------------------------------------------------------
-- Lifecycle

local readyFns, logoutFns = {}, {}

-- fn runs once the saved table is loaded and the player is known (PLAYER_LOGIN).
function LK.OnReady(fn)
  readyFns[#readyFns + 1] = fn
end

-- fn runs at logout and /reload, just before the game writes the saved file.
function LK.OnLogout(fn)
  logoutFns[#logoutFns + 1] = fn
end

local function Migrate(old)
  local db = {}
  local schema = tonumber(old.schema)
  if schema and schema > SCHEMA then
    LK.startNotice = format("saved data of a newer LK-Stats (schema %d) was set aside; update the addon to keep it.", schema)
    return db
  end
  -- Data of the earlier Larkspur addon: these tables kept their shape. Sessions and gear
  -- sets did not, so they start empty.
  for _, name in ipairs({ "chars", "private", "guildBank", "guildRoster", "options" }) do
    if type(old[name]) == "table" then
      db[name] = old[name]
    end
  end
  return db
end

local function InitDB()
  local db = LarkspurDB
  if type(db) ~= "table" then
    db = {}
  elseif db.schema ~= SCHEMA then
    db = Migrate(db)
  end
  for _, name in ipairs({ "chars", "private", "guildBank", "guildRoster", "gearSets", "sessions", "options" }) do
    if type(db[name]) ~= "table" then
      db[name] = {}
    end
  end
  for k, v in pairs(LK.defaults) do
    if type(db.options[k]) ~= type(v) then
      db.options[k] = v
    end
  end
  db.schema = SCHEMA
  db.addonVersion = LK.version
  db.meterCols = LK.METER_COLS
  LarkspurDB = db
  LK.db = db
  LK.options = db.options
end

local function Identify()
  LK.playerName = UnitName("player")
  LK.realmName = GetRealmName()
  LK.realmKey = LK.NormalizeRealm(LK.realmName)
  LK.charKey = LK.playerName .. "-" .. LK.realmKey
end

-- Game build facts the app sends with every record, and both clocks at the moment of saving
-- (the app uses their difference to line up this PC's combat log with server times).
function LK.StampClient()
  local version, build, _, interface = GetBuildInfo()
  LK.db.client = {
    version = version,
    build = build and tostring(build),
    interface = tonumber(interface),
    project = WOW_PROJECT_ID,
    savedAt = time(),
    serverSavedAt = LK.ServerNow(),
  }
end

local started = false
LK.On("ADDON_LOADED", function(name)
  if name == addonName then
    InitDB()
  end
end)

LK.On("PLAYER_LOGIN", function()
  if not LK.db then
    InitDB()
  end
  Identify()
  started = true
  for _, fn in ipairs(readyFns) do
    Call(fn)
  end
  if LK.startNotice then
    LK.Print(LK.startNotice)
  end
end)

LK.On("PLAYER_LOGOUT", function()
  if not started then
    return
  end
  for _, fn in ipairs(logoutFns) do
    Call(fn)
  end
  LK.StampClient()
end)

------------------------------------------------------------------------------------------
-- Helpers

function LK.Print(msg)
  local out = DEFAULT_CHAT_FRAME
  local text = "|cff8fb8ffLK-Stats|r: " .. msg
  if out then
    out:AddMessage(text)
  else
    print(text)
  end
end

function LK.ServerNow()
  return GetServerTime and GetServerTime() or time()
end

-- Realm as the game writes it inside names ("Dragon's Call" -> "Dragon'sCall").
function LK.NormalizeRealm(realm)
  if not realm or realm == "" then
    return LK.realmKey
  end
  return (realm:gsub("[%s%-]", ""))
end

-- Whether the game keeps a value from addons: in combat inside an instance the game gives
-- addons values they may pass on but not read (test, compare, join, use as a key).
-- issecretvalue itself may refuse a secret from addon code, which then counts as secret.
function LK.IsSecret(v)
  if not issecretvalue then
    return false
  end
  local ok, secret = pcall(issecretvalue, v)
  return not ok or secret == true
end

-- A value the game hands over, or nil when it is secret.
function LK.Plain(v)
  if LK.IsSecret(v) then
    return nil
  end
  return v
end

-- Name-Realm for any player name the game gives, with or without a realm part.
function LK.FullName(name, realm)
  name = LK.Plain(name)
  if type(name) ~= "string" or name == "" then
    return nil
  end
  if name:find("-", 1, true) then
    return name
  end
  return name .. "-" .. LK.NormalizeRealm(realm)
end

-- Name-Realm of a unit. UnitName's second return is not taken as the realm: on WoW: Forever
-- it is the character's surname. Members are keyed with the player's own realm.
function LK.UnitFullName(unit)
  local name = LK.Plain(UnitName(unit))
  if not name or name == UNKNOWNOBJECT then
    return nil
  end
  return LK.FullName(name)
end

-- Item facts (name, link, quality, level, ...): C_Item.GetItemInfo, the only form on
-- current clients; nothing while the item is not in the game's cache yet.
LK.ItemInfo = (C_Item and C_Item.GetItemInfo) or GetItemInfo

-- The item link without its prefix and colour: "19019:1900::::::::60", trailing empty
-- fields trimmed.
function LK.ItemString(link)
  if type(link) ~= "string" then
    return nil
  end
  local body = link:match("|Hitem:([^|]+)|h") or link:match("^item:(.+)$")
  if not body then
    return nil
  end
  return (body:gsub(":+$", ""))
end

function LK.ItemID(link)
  local s = LK.ItemString(link)
  return s and tonumber(s:match("^(%-?%d+)"))
end

function LK.Round(x, places)
  if type(x) ~= "number" or x ~= x then
    return nil
  end
  local m = 10 ^ (places or 0)
  return floor(x * m + 0.5) / m
end

-- The key of the player's guild: "Guild Name-Realm".
function LK.GuildKey()
  local guild, _, _, guildRealm = GetGuildInfo("player")
  if not guild then
    return nil
  end
  return guild .. "-" .. LK.NormalizeRealm(guildRealm)
end

-- A short, stable text for a table of slot -> item string (gear signatures).
function LK.Signature(items)
  local h = 5381
  for slot = 1, 19 do
    local s = items[slot]
    if s then
      s = slot .. "=" .. s .. ";"
      for i = 1, #s do
        h = (h * 33 + s:byte(i)) % 4294967296
      end
    end
  end
  return format("g%08x", h)
end

------------------------------------------------------------------------------------------
-- Slash commands: /lk and /lkstats

local commands, commandOrder = {}, {}

function LK.Command(name, help, fn)
  commands[name] = { help = help, fn = fn }
  commandOrder[#commandOrder + 1] = name
end

local function Help()
  LK.Print(format("version %s. Commands:", LK.version))
  for _, name in ipairs(commandOrder) do
    LK.Print(format("  /lk %s - %s", name, commands[name].help))
  end
end

SLASH_LKSTATS1 = "/lk"
SLASH_LKSTATS2 = "/lkstats"
SlashCmdList["LKSTATS"] = function(msg)
  local name, rest = (msg or ""):match("^%s*(%S*)%s*(.-)%s*$")
  local cmd = commands[(name or ""):lower()]
  if cmd then
    cmd.fn(rest)
  else
    Help()
  end
end

LK.Command("status", "what is saved for the Larkspur app", function()
  local db = LK.db
  local chars, guilds = 0, 0
  for _ in pairs(db.chars) do chars = chars + 1 end
  for _ in pairs(db.guildBank) do guilds = guilds + 1 end
  LK.Print(format("%d character(s), %d guild bank(s), %d session(s). The app reads them after you log out or /reload.",
    chars, guilds, #db.sessions))
end)

LK.Command("help", "this list", Help)

-- Keys of a table in a fixed order, numbers first: keeps output and scans deterministic.
function LK.SortedKeys(t)
  local keys = {}
  for k in pairs(t) do
    keys[#keys + 1] = k
  end
  sort(keys, function(a, b)
    local ta, tb = type(a), type(b)
    if ta ~= tb then
      return ta < tb
    end
    return a < b
  end)
  return keys
end

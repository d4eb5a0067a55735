-- Dungeon and raid sessions: who was in the group, every boss pull (kill or wipe, duration,
-- roster, the player's gear and buffs at the pull, the built-in damage meter) and, in raids,
-- who looted what.
local _, LK = ...

local ipairs, pairs, select, tonumber, type, next = ipairs, pairs, select, tonumber, type, next
local floor, format, concat = math.floor, string.format, table.concat

-- A logout, /reload or disconnect inside an instance continues the same session when the
-- player is back in the same instance within this many seconds.
local RESUME_WINDOW = 900
-- Loot within this many seconds of a boss kill belongs to that kill.
local LOOT_WINDOW = 600
local MAX_ENCOUNTERS, MAX_LOOT = 200, 500

local current        -- the open session (an entry of LarkspurDB.sessions) or nil
local pulls = {}     -- encounterID -> { entry, t0 } for pulls in progress
local lastKill       -- the latest successful pull of the current session
local lastRoster     -- the group's names at the last scan that could read every member
local byGUID = {}    -- unit GUID -> member key, for the damage meter
local ReadAuras      -- reads the player's buffs (with the pulls, below)

local function PullKey(e)
  if type(e.serverStartedAt) ~= "number" then
    return nil
  end
  return format("p:%d:%d:%d", e.encounterID or 0, e.difficultyID or 0, floor(e.serverStartedAt / 60))
end
LK.PullKey = PullKey

------------------------------------------------------------------------------------------
-- Group members

local function GroupUnits()
  local units = {}
  if IsInRaid() then
    for i = 1, GetNumGroupMembers() do
      units[#units + 1] = "raid" .. i
    end
  else
    units[1] = "player"
    for i = 1, GetNumSubgroupMembers and GetNumSubgroupMembers() or 0 do
      units[#units + 1] = "party" .. i
    end
  end
  return units
end

local function Role(unit, raidRole, combatRole)
  local role = UnitGroupRolesAssigned and LK.Plain(UnitGroupRolesAssigned(unit))
  if role and role ~= "NONE" then
    return role
  end
  if combatRole and combatRole ~= "NONE" then
    return combatRole
  end
  return raidRole
end

-- Records the group's members in the session. Returns their names, sorted; in combat inside
-- an instance the game keeps other members' names from addons, and the names of the last
-- scan that read them all stand in.
local function ScanMembers()
  if not current then
    return {}
  end
  local now = time()
  local names = {}
  local inRaid = IsInRaid()
  local complete = true
  for i, unit in ipairs(GroupUnits()) do
    local rosterName, subgroup, raidRole, combatRole
    if inRaid then
      local _
      rosterName, _, subgroup, _, _, _, _, _, _, raidRole, _, combatRole = GetRaidRosterInfo(i)
      rosterName = LK.Plain(rosterName)
    end
    -- The raid roster names a member of another realm "Name-Realm"; UnitName's second
    -- return cannot tell a realm (it is a surname on WoW: Forever).
    local name = (type(rosterName) == "string" and rosterName:find("-", 1, true) and rosterName)
      or LK.UnitFullName(unit)
    if not name and UnitExists(unit) then
      complete = false
    elseif name then
      local guid = LK.Plain(UnitGUID(unit))
      if guid then
        byGUID[guid] = name
      end
      local m = current.members[name] or { firstSeen = now }
      current.members[name] = m
      m.class = LK.Plain(select(2, UnitClass(unit))) or m.class
      local level = LK.Plain(UnitLevel(unit))
      m.level = (type(level) == "number" and level > 0) and level or m.level
      m.guild = LK.Plain(GetGuildInfo(unit)) or m.guild
      m.role = LK.Plain(Role(unit, LK.Plain(raidRole), LK.Plain(combatRole))) or m.role
      m.subgroup = LK.Plain(subgroup) or 1
      m.lastSeen = now
      names[#names + 1] = name
    end
  end
  if not complete and lastRoster then
    return lastRoster
  end
  table.sort(names)
  if complete then
    lastRoster = names
  end
  return names
end

------------------------------------------------------------------------------------------
-- Sessions

local function CloseSession()
  if not current then
    return
  end
  for _, pull in pairs(pulls) do
    pull.entry.partial = true
    pull.entry.duration = LK.Round(GetTime() - pull.t0, 1)
  end
  pulls = {}
  current.endedAt = time()
  current.serverEndedAt = LK.ServerNow()
  current, lastKill, lastRoster = nil, nil, nil
end

-- The newest session of this character in the same instance, if it ended moments ago.
local function Resumable(instanceID)
  local sessions = LK.db.sessions
  for i = #sessions, 1, -1 do
    local s = sessions[i]
    if type(s) == "table" and s.char == LK.charKey then
      local ended = s.endedAt
      if type(s.instance) == "table" and s.instance.instanceID == instanceID
          and (not ended or time() - ended <= RESUME_WINDOW) then
        return s
      end
      return nil
    end
  end
  return nil
end

local function OpenSession()
  local name, kind, difficultyID, difficultyName, maxPlayers, _, _, instanceID = GetInstanceInfo()
  local s = Resumable(instanceID)
  if s then
    s.endedAt, s.serverEndedAt = nil, nil
    for _, field in ipairs({ "members", "encounters", "loot" }) do
      if type(s[field]) ~= "table" then
        s[field] = {}
      end
    end
    for i = #s.encounters, 1, -1 do
      if s.encounters[i].success then
        lastKill = s.encounters[i]
        break
      end
    end
  else
    local guild = GetGuildInfo("player")
    local started = LK.ServerNow()
    s = {
      id = format("%s-%d-%d", LK.charKey, instanceID or 0, started),
      char = LK.charKey,
      guild = guild,
      realm = LK.realmName,
      instance = { name = name, type = kind, difficultyID = difficultyID, difficultyName = difficultyName,
        maxPlayers = maxPlayers, instanceID = instanceID },
      startedAt = time(),
      serverStartedAt = started,
      members = {},
      encounters = {},
      loot = {},
    }
    local sessions = LK.db.sessions
    sessions[#sessions + 1] = s
  end
  current = s
  ScanMembers()
  ReadAuras(false)
end

local function UpdateZone()
  local inInstance, kind = IsInInstance()
  if inInstance and (kind == "party" or kind == "raid") and LK.options.sessions then
    local instanceID = select(8, GetInstanceInfo())
    if current and current.instance.instanceID == instanceID then
      return
    end
    CloseSession()
    OpenSession()
  else
    CloseSession()
  end
end

------------------------------------------------------------------------------------------
-- The built-in damage meter, read once the fight is over (its numbers are hidden from
-- addons during combat).

-- Deaths come from the meter's deaths type (one source per death, with the second of it)
-- where the client has one; before it, a source that died carries the second of its death
-- (deathTimeSeconds, 0 or less when it did not die) in whichever type lists it.
local METER_TYPES = {
  { "damage", "DamageDone" }, { "healing", "HealingDone" }, { "absorbs", "Absorbs" },
  { "interrupts", "Interrupts" }, { "dispels", "Dispels" }, { "taken", "DamageTaken" },
  { "avoidable", "AvoidableDamageTaken" },
}
local METER_TRIES = 30

local Plain, Try = LK.Plain, LK.Try

local function Num(v)
  v = Plain(v)
  if type(v) ~= "number" or v ~= v then
    return nil
  end
  if v == floor(v) then
    return format("%d", v)
  end
  return format("%.1f", v)
end

local function MeterSessions()
  if not (C_DamageMeter and C_DamageMeter.GetAvailableCombatSessions and Enum and Enum.DamageMeterType) then
    return nil
  end
  if C_DamageMeter.IsDamageMeterAvailable and not C_DamageMeter.IsDamageMeterAvailable() then
    return nil
  end
  local list = C_DamageMeter.GetAvailableCombatSessions()
  return type(list) == "table" and list or nil
end

-- The newest meter session when a pull starts: the pull's own session is the first after it.
local function MeterMark()
  local mark = 0
  for _, s in ipairs(MeterSessions() or {}) do
    local id = Plain(s.sessionID)
    if type(id) == "number" and id > mark then
      mark = id
    end
  end
  return mark
end

local function SessionAfter(mark)
  local found
  for _, s in ipairs(MeterSessions() or {}) do
    local id = Plain(s.sessionID)
    if type(id) == "number" and id > mark and (not found or id < found.sessionID) then
      found = s
    end
  end
  return found
end

-- The sources of one meter type in a session, or nil when the meter does not answer.
local function MeterSources(sessionID, meterType)
  local ok, data = pcall(C_DamageMeter.GetCombatSessionFromID, sessionID, meterType)
  if ok and type(data) == "table" and type(data.combatSources) == "table" then
    return data.combatSources
  end
  return nil
end

-- The member key and class of a meter source; nil for a source that is no player.
local function SourcePlayer(source)
  local guid = Plain(source.sourceGUID)
  local name = (guid and byGUID[guid]) or LK.FullName(source.name)
  local class = Plain(source.classFilename)
  if name and class and class ~= "" then
    return name, class
  end
  return nil
end

local function ReadMeter(e, mark)
  local session = SessionAfter(mark or 0)
  if not session then
    return
  end
  local types = Enum.DamageMeterType
  local rows = {}
  local function Row(name, class, source)
    local row = rows[name] or { class = class, specIcon = Num(source.specIconID) }
    rows[name] = row
    return row
  end
  local deaths = {} -- name -> { count, first (second of the first death) }
  local function Died(name, second)
    local d = deaths[name] or { count = 0 }
    deaths[name] = d
    d.count = d.count + 1
    if type(second) == "number" and second >= 0 and (not d.first or second < d.first) then
      d.first = second
    end
  end
  local carried = {} -- name -> the second of death a source carries in the other types
  for _, t in ipairs(METER_TYPES) do
    local column, meterType = t[1], types[t[2]]
    for _, source in ipairs(meterType and MeterSources(session.sessionID, meterType) or {}) do
      local name, class = SourcePlayer(source)
      if name then
        Row(name, class, source)[column] = Num(source.totalAmount)
        local died = Plain(source.deathTimeSeconds)
        if not carried[name] and type(died) == "number" and died > 0 then
          carried[name] = died
        end
      end
    end
  end
  local deathList = types.Deaths and MeterSources(session.sessionID, types.Deaths)
  if deathList then
    for _, source in ipairs(deathList) do
      local name, class = SourcePlayer(source)
      if name then
        Row(name, class, source)
        Died(name, Plain(source.deathTimeSeconds))
      end
    end
  else
    for name, second in pairs(carried) do
      Died(name, second)
    end
  end
  for name, d in pairs(deaths) do
    rows[name].deaths, rows[name].diedAt = Num(d.count), d.first and Num(floor(d.first))
  end
  local columns = {}
  for col in LK.METER_COLS:gmatch("[^,]+") do
    columns[#columns + 1] = col
  end
  local players = {}
  for name, row in pairs(rows) do
    local pieces = {}
    for i, col in ipairs(columns) do
      pieces[i] = row[col] or ""
    end
    players[name] = concat(pieces, ",")
  end
  if next(players) then
    e.meter = { sessionName = Plain(session.name), duration = LK.Round(Plain(session.durationSeconds), 1),
      readAt = time(), players = players }
  end
end

-- Pulls whose meter is still to be read, oldest first.
local meterQueue = {}
local meterTries = 0

local function ReadQueuedMeters()
  if InCombatLockdown and InCombatLockdown() and meterTries < METER_TRIES then
    meterTries = meterTries + 1
    LK.Schedule("meter", 1, ReadQueuedMeters)
    return
  end
  for _, q in ipairs(meterQueue) do
    ReadMeter(q.entry, q.mark)
  end
  meterQueue, meterTries = {}, 0
end

------------------------------------------------------------------------------------------
-- Pulls

-- The spell ids of the player's buffs, or nil when the game keeps them from addons now
-- (during a boss encounter every aura read is secret, or raises on later builds). In
-- combat the game may make one aura's values secret: those are left out.
local function Auras()
  local ids = {}
  for i = 1, 40 do
    local spellId
    if C_UnitAuras and C_UnitAuras.GetAuraDataByIndex then
      local aura = C_UnitAuras.GetAuraDataByIndex("player", i, "HELPFUL")
      if LK.IsSecret(aura) then return nil end
      if aura == nil then break end
      spellId = Plain(aura.spellId)
    else
      local name, _, _, _, _, _, _, _, _, id = UnitBuff("player", i)
      if not name then break end
      spellId = id
    end
    if type(spellId) == "number" then
      ids[#ids + 1] = spellId
    end
  end
  return ids
end

-- The buffs as last read where the game lets addons read them: when a fight begins and on
-- entering an instance. A pull takes the reading from the start of its fight, or the
-- latest before, with its time.
local auraReading -- { ids, at (server seconds), combat (the fight it was read in, or nil) }
local fights = 0  -- fights begun since the UI loaded

ReadAuras = function(inFight)
  local ids = Try(Auras)
  if ids then
    auraReading = { ids = ids, at = LK.ServerNow(), combat = inFight and fights or nil }
  end
end

local function PullAuras()
  if not (auraReading and auraReading.combat == fights) then
    -- No reading from this fight (a pull that began without one, or a reload): read now if
    -- the game allows it; when it does not, the latest reading stands.
    local ok, ids = pcall(Auras)
    if ok and ids then
      auraReading = { ids = ids, at = LK.ServerNow(), combat = fights }
    end
  end
  if not auraReading then
    return {}, nil
  end
  return auraReading.ids, auraReading.at
end

local function GearRef()
  local gear = LK.Gear()
  if not next(gear) then
    return nil
  end
  local sig = LK.Signature(gear)
  LK.db.gearSets[sig] = gear
  return sig
end

local function OnEncounterStart(encounterID, encounterName, difficultyID, groupSize)
  if not current or #current.encounters >= MAX_ENCOUNTERS then
    return
  end
  -- The pull is recorded first; what is read in combat may fail or be secret and must not
  -- cost the pull.
  local e = {
    encounterID = encounterID,
    name = encounterName,
    difficultyID = difficultyID,
    groupSize = groupSize,
    startedAt = time(),
    serverStartedAt = LK.ServerNow(),
  }
  current.encounters[#current.encounters + 1] = e
  local pull = { entry = e, t0 = GetTime(), meterMark = 0 }
  pulls[encounterID] = pull
  e.roster = Try(ScanMembers) or lastRoster or {}
  e.gearRef = Try(GearRef)
  e.auras, e.aurasAt = PullAuras()
  e.combatLog = LoggingCombat and LoggingCombat() and true or false
  e.advancedLog = GetCVar and GetCVar("advancedCombatLogging") == "1" or false
  pull.meterMark = Try(MeterMark) or 0
end

local hasBossKillEvent = false

local function OnEncounterEnd(encounterID, encounterName, difficultyID, groupSize, success)
  if not current then
    return
  end
  local pull = pulls[encounterID]
  pulls[encounterID] = nil
  local e
  if pull then
    e = pull.entry
    e.duration = LK.Round(GetTime() - pull.t0, 1)
  else
    -- The pull began before this UI loaded (a /reload during the fight).
    e = { encounterID = encounterID, name = encounterName, difficultyID = difficultyID, groupSize = groupSize,
      roster = ScanMembers(), partial = true }
    current.encounters[#current.encounters + 1] = e
  end
  e.serverEndedAt = LK.ServerNow()
  e.success = success == 1 or success == true
  if e.success then
    lastKill = e
    if not hasBossKillEvent then
      e.bossKill = true
    end
  end
  if pull then
    meterQueue[#meterQueue + 1] = { entry = e, mark = pull.meterMark }
    LK.Schedule("meter", 1, ReadQueuedMeters)
  end
end

local function OnBossKill(encounterID)
  if not current then
    return
  end
  for i = #current.encounters, 1, -1 do
    local e = current.encounters[i]
    if e.encounterID == encounterID then
      e.bossKill = true
      return
    end
  end
end

------------------------------------------------------------------------------------------
-- Loot in raids, from the loot messages in chat.

local lootPatterns

-- "%s receives loot: %sx%d." -> a Lua pattern with captures.
local function PatternOf(text)
  local p = text:gsub("([%(%)%.%+%-%*%?%[%]%^%$])", "%%%1")
  p = p:gsub("%%%d?%$?s", "(.+)"):gsub("%%%d?%$?d", "(%%d+)")
  return "^" .. p .. "$"
end

local function LootPatterns()
  if lootPatterns then
    return lootPatterns
  end
  lootPatterns = {}
  -- Stacked forms first: the plain forms would also match them.
  local forms = {
    { LOOT_ITEM_SELF_MULTIPLE, true }, { LOOT_ITEM_PUSHED_SELF_MULTIPLE, true },
    { LOOT_ITEM_MULTIPLE, false }, { LOOT_ITEM_PUSHED_MULTIPLE, false },
    { LOOT_ITEM_SELF, true }, { LOOT_ITEM_PUSHED_SELF, true },
    { LOOT_ITEM, false }, { LOOT_ITEM_PUSHED, false },
  }
  for _, f in ipairs(forms) do
    if type(f[1]) == "string" then
      lootPatterns[#lootPatterns + 1] = { pattern = PatternOf(f[1]), self = f[2] }
    end
  end
  return lootPatterns
end

local function ParseLoot(text)
  for _, p in ipairs(LootPatterns()) do
    local a, b, c = text:match(p.pattern)
    if a then
      if p.self then
        return LK.charKey, a, tonumber(b) or 1
      end
      return LK.FullName(a), b, tonumber(c) or 1
    end
  end
  return nil
end

local function OnLoot(text)
  if not current or not LK.options.loot or not IsInRaid() or #current.loot >= MAX_LOOT then
    return
  end
  text = Plain(text)
  local who, link, count = ParseLoot(type(text) == "string" and text or "")
  local istr = LK.ItemString(link)
  if not who or not istr then
    return
  end
  local _, _, quality = LK.ItemInfo(link)
  if quality and quality < LK.options.lootQuality then
    return
  end
  local now = LK.ServerNow()
  local pull
  if lastKill and lastKill.serverEndedAt and now - lastKill.serverEndedAt <= LOOT_WINDOW then
    pull = PullKey(lastKill)
  end
  current.loot[#current.loot + 1] = {
    who = who,
    at = time(),
    serverAt = now,
    istr = istr,
    id = LK.ItemID(link),
    name = link:match("|h%[(.-)%]|h"),
    q = quality,
    n = count,
    pull = pull,
  }
end

------------------------------------------------------------------------------------------

-- Keeps the newest sessions and the gear sets they still use.
local function Prune()
  local sessions = LK.db.sessions
  local keep = LK.options.keepSessions
  while #sessions > keep do
    table.remove(sessions, 1)
  end
  local used = {}
  for _, s in ipairs(sessions) do
    for _, e in ipairs(type(s.encounters) == "table" and s.encounters or {}) do
      if e.gearRef then
        used[e.gearRef] = true
      end
    end
  end
  for sig in pairs(LK.db.gearSets) do
    if not used[sig] then
      LK.db.gearSets[sig] = nil
    end
  end
end

------------------------------------------------------------------------------------------
-- Combat logging in raids: on entering a raid the game's combat log is turned on when it is
-- off (the Larkspur app reads it for the boss pulls), and off again on leaving, but only
-- when LK-Stats turned it on. LarkspurDB.combatLogStarted remembers that across /reload.

local raidLogged -- the raid instance combat logging was last looked at for

local function UpdateCombatLog()
  if not LoggingCombat then
    return
  end
  local db = LK.db
  local inInstance, kind = IsInInstance()
  if inInstance and kind == "raid" then
    local instanceID = select(8, GetInstanceInfo())
    if raidLogged == instanceID then
      return
    end
    raidLogged = instanceID
    if LK.options.combatLog and not db.combatLogStarted and not LoggingCombat() then
      LoggingCombat(true)
      db.combatLogStarted = true
      LK.Print("combat logging is on for this raid, so the Larkspur app can show the boss pulls. It goes off when you leave; /lk options to stop this.")
    end
    return
  end
  raidLogged = nil
  if db.combatLogStarted then
    db.combatLogStarted = nil
    if LoggingCombat() then
      LoggingCombat(false)
      LK.Print("combat logging is off again.")
    end
  end
end

LK.OnReady(function()
  LK.On("PLAYER_ENTERING_WORLD", UpdateCombatLog)
  LK.On("ZONE_CHANGED_NEW_AREA", UpdateCombatLog)
  LK.On("PLAYER_ENTERING_WORLD", UpdateZone)
  LK.On("ZONE_CHANGED_NEW_AREA", UpdateZone)
  LK.On("PLAYER_REGEN_DISABLED", function()
    fights = fights + 1
    if current then
      ReadAuras(true)
    end
  end)
  LK.On("GROUP_ROSTER_UPDATE", function()
    if current then
      LK.Schedule("members", 2, ScanMembers)
    end
  end)
  LK.On("ENCOUNTER_START", OnEncounterStart)
  LK.On("ENCOUNTER_END", OnEncounterEnd)
  hasBossKillEvent = LK.On("BOSS_KILL", OnBossKill)
  LK.On("CHAT_MSG_LOOT", OnLoot)
end)

LK.OnLogout(function()
  if #meterQueue > 0 then
    LK.Cancel("meter")
    meterTries = METER_TRIES
    ReadQueuedMeters()
  end
  CloseSession()
  Prune()
end)

-- LK-Speed core: events, played time and level splits, and /lkspeed.
-- Splits come from two game signals: PLAYER_LEVEL_UP says when a level ends, TIME_PLAYED_MSG
-- (the answer to /played) gives the exact played seconds. The ding is first recorded from the
-- clock, then corrected by the played time the game sends right after it.
local _, ns = ...

local ipairs, type, floor, format = ipairs, type, math.floor, string.format

------------------------------------------------------------------------------------------
-- Events

local frame = CreateFrame("Frame")
local handlers = {}

-- Runs fn(...); an error goes to the game's error handler and does not stop the caller.
local function Call(fn, ...)
  local ok, err = pcall(fn, ...)
  if not ok then
    local report = geterrorhandler and geterrorhandler()
    if report then
      report(err)
    end
  end
end

-- Calls fn(...) for every firing of a game event; false when the client lacks the event.
function ns.On(event, fn)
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

-- Runs fn after delay seconds. One OnUpdate loop, so it works on clients without C_Timer.
local timers = {}
function ns.After(delay, fn)
  timers[#timers + 1] = { due = GetTime() + delay, fn = fn }
  frame:Show()
end

frame:SetScript("OnUpdate", function(self)
  local now, i = GetTime(), 1
  while timers[i] do
    local t = timers[i]
    if t.due <= now then
      table.remove(timers, i)
      Call(t.fn)
    else
      i = i + 1
    end
  end
  if #timers == 0 then
    self:Hide()
  end
end)
frame:Hide()

function ns.Print(msg)
  local text = "|cffffc040LK-Speed|r: " .. msg
  if DEFAULT_CHAT_FRAME then
    DEFAULT_CHAT_FRAME:AddMessage(text)
  else
    print(text)
  end
end

local function ServerNow()
  return GetServerTime and GetServerTime() or time()
end

------------------------------------------------------------------------------------------
-- Listeners of the other files: a finished level (with its split) and login.

local levelFns, loginFns = {}, {}

function ns.OnLevel(fn)
  levelFns[#levelFns + 1] = fn
end

function ns.OnLogin(fn)
  loginFns[#loginFns + 1] = fn
end

------------------------------------------------------------------------------------------
-- Played time

local played        -- { total, level = seconds at this level, at = GetTime() of the answer }
local pendingDing   -- { level, start, split } while waiting for the played time after a ding
local quietUntil = 0

-- Ask the game for /played without printing the answer in chat.
local function RequestPlayed()
  quietUntil = GetTime() + 3
  RequestTimePlayed()
end

-- The chat frame shows the answer through ChatFrameUtil.DisplayTimePlayed on WoW: Forever
-- and through the global ChatFrame_DisplayTimePlayed on Classic Era; both are silenced while
-- the answer is ours.
local function Quiet(show)
  return function(...)
    if GetTime() <= quietUntil then
      return
    end
    return show(...)
  end
end
if ChatFrameUtil and ChatFrameUtil.DisplayTimePlayed then
  ChatFrameUtil.DisplayTimePlayed = Quiet(ChatFrameUtil.DisplayTimePlayed)
end
if ChatFrame_DisplayTimePlayed then
  ChatFrame_DisplayTimePlayed = Quiet(ChatFrame_DisplayTimePlayed)
end

-- Played seconds now, in total and at the current level; nil before the first answer.
function ns.PlayedNow()
  if not played then
    return nil
  end
  local since = GetTime() - played.at
  return played.total + since, played.level + since
end

local function OnTimePlayed(total, thisLevel)
  total, thisLevel = floor(total or 0), floor(thisLevel or 0)
  played = { total = total, level = thisLevel, at = GetTime() }
  local level = pendingDing and pendingDing.level or UnitLevel("player")
  local levelStart = total - thisLevel
  local ding = pendingDing
  pendingDing = nil
  if ding and ns.char.splits[ding.level - 1] == ding.split then
    ding.split.total = levelStart
    if ding.start then
      ding.split.played = levelStart - ding.start
    end
    ns.UpdateBest(ding.level - 1)
  end
  ns.char.levelStart = { level = level, total = levelStart }
end

local function OnLevelUp(newLevel)
  local finished = newLevel - 1
  local total = ns.PlayedNow()
  total = total and floor(total)
  local start = ns.char.levelStart
  start = (type(start) == "table" and start.level == finished) and start.total or nil
  ns.RecordSplit(finished, (total and start) and total - start or nil, total, ServerNow())
  pendingDing = { level = newLevel, start = start, split = ns.char.splits[finished] }
  ns.char.levelStart = total and { level = newLevel, total = total } or nil
  for _, fn in ipairs(levelFns) do
    Call(fn, finished, ns.char.splits[finished])
  end
  RequestPlayed()
end

------------------------------------------------------------------------------------------
-- Experience gained this session, across level-ups, for the pace.

ns.pace = ns.Pace.New()
ns.gained = 0
local lastXP, lastMax

local function OnXP()
  local xp, xpMax = UnitXP("player"), UnitXPMax("player")
  if lastXP then
    local delta = xp - lastXP
    if delta < 0 then
      delta = (lastMax - lastXP) + xp
    end
    ns.gained = ns.gained + delta
  end
  lastXP, lastMax = xp, xpMax
  ns.Pace.Add(ns.pace, GetTime(), ns.gained)
end

ns.On("ADDON_LOADED", function(name)
  if name == ns.name then
    ns.InitData()
  end
end)

ns.On("PLAYER_LOGIN", function()
  if not ns.char then
    ns.InitData()
  end
  local realm = GetNormalizedRealmName and GetNormalizedRealmName() or GetRealmName():gsub("[%s%-]", "")
  ns.charKey = UnitName("player") .. "-" .. realm
  OnXP()
  ns.On("PLAYER_XP_UPDATE", function(unit)
    if unit == nil or unit == "player" then OnXP() end
  end)
  ns.On("PLAYER_LEVEL_UP", OnLevelUp)
  ns.On("TIME_PLAYED_MSG", OnTimePlayed)
  RequestPlayed()
  for _, fn in ipairs(loginFns) do
    Call(fn)
  end
end)

------------------------------------------------------------------------------------------
-- /lkspeed

local commands = {}

function ns.Command(name, help, fn)
  commands[#commands + 1] = { name = name, help = help, fn = fn }
end

SLASH_LKSPEED1 = "/lkspeed"
SlashCmdList["LKSPEED"] = function(msg)
  local name, rest = (msg or ""):match("^%s*(%S*)%s*(.-)%s*$")
  name = (name or ""):lower()
  for _, c in ipairs(commands) do
    if c.name == name then
      return c.fn(rest)
    end
  end
  ns.Print(format("version %s. Commands:", ns.version))
  for _, c in ipairs(commands) do
    ns.Print(format("  /lkspeed %s - %s", c.name, c.help))
  end
end

ns.Command("splits", "your time per level on this character", function()
  local splits = ns.char.splits
  local shown = 0
  for level = 1, 100 do
    local s = splits[level]
    if type(s) == "table" and type(s.played) == "number" then
      local best = ns.Best(level)
      ns.Print(format("level %d: %s%s", level, ns.Pace.Clock(s.played),
        (best and best < s.played) and format(" (best %s)", ns.Pace.Clock(best)) or ""))
      shown = shown + 1
    end
  end
  if shown == 0 then
    ns.Print("no levels recorded yet on this character.")
  end
end)

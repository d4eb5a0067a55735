-- A stand-in for the game's addon API, enough to run LK-Stats and LK-Speed outside the game.
--
-- Wow.new(world, client) builds one game: `game.env` is the global table the addons see,
-- filled with functions that answer from `world` (plain scripted data the test changes as
-- the session goes on). The test drives time with game.advance(), raises events with
-- game.fire() and types commands with game.slash(). Like the client, a handler error does
-- not stop other handlers: it is kept in game.errors with its traceback.
--
-- client is "forever" or "classic_era": clients.lua says, entry by entry with its source,
-- which functions, constants and events that client has; nothing else is put into env. The
-- functions themselves live by API area in the wow_*.lua files.
--
-- Secret values: in a client whose facts say so, some values read in combat inside an
-- instance are secret (game.secret). In the stand-in a secret is an opaque value that
-- raises an error on any use (compare, concatenate, format, index) except being passed
-- along or given to issecretvalue, so an addon that touches one fails here as in the game.
-- (Lua 5.1 cannot catch a secret tested for truth or compared with == to a plain value;
-- every other comparison, and any use of its fields, raises.)
--
-- Restricted calls: on a client whose facts say so, a function the game restricts is
-- blocked while InCombatLockdown() is true. The game shows ADDON_ACTION_BLOCKED; the
-- stand-in raises that, so the addon's error shows up in game.errors.
local Clients = require("clients")

local Wow = {}

local floor = math.floor

local AREAS = { "wow_units", "wow_items", "wow_guild", "wow_talents", "wow_instance", "wow_looks" }

local function traceback(err)
  return debug.traceback(tostring(err), 2)
end

-- Puts value at a dotted path ("C_Item.GetItemInfo", "Enum.BagIndex") below env.
local function put(env, path, value)
  local t = env
  local parts = {}
  for part in path:gmatch("[^.]+") do parts[#parts + 1] = part end
  for i = 1, #parts - 1 do
    t[parts[i]] = t[parts[i]] or {}
    t = t[parts[i]]
  end
  t[parts[#parts]] = value
end

-- The secret stand-in: a userdata whose every metamethod refuses.
local function refuse() error("attempt to use a secret value", 2) end
local SECRET_META = {
  __index = refuse, __newindex = refuse, __call = refuse, __concat = refuse, __len = refuse,
  __unm = refuse, __add = refuse, __sub = refuse, __mul = refuse, __div = refuse, __mod = refuse,
  __pow = refuse, __eq = refuse, __lt = refuse, __le = refuse, __tostring = refuse,
}

function Wow.new(world, clientName)
  clientName = clientName or "forever"
  local client = assert(Clients[clientName], "no such client: " .. tostring(clientName))
  local facts = client.facts
  local game = {
    world = world,
    client = clientName,
    facts = facts,
    env = {},
    chat = {},
    errors = {},
    frames = {},
    timers = {},
    calls = {},    -- how often selected functions were called: calls.GuildRoster, ...
    addons = {},   -- name -> { meta, files, ns }
    settings = {}, -- option panels registered with the game
    uptime = 1000, -- GetTime()
  }
  local env = game.env
  local known = {}
  for e in pairs(client.events) do known[e] = true end
  game.known_events = known

  function game.count(name)
    game.calls[name] = (game.calls[name] or 0) + 1
  end

  ----------------------------------------------------------------------------------------
  -- Secret values

  local secrets = setmetatable({}, { __mode = "k" })
  function game.secret(value)
    local s = newproxy(true)
    local meta = getmetatable(s)
    for k, v in pairs(SECRET_META) do meta[k] = v end
    secrets[s] = { value = value }
    return s
  end
  function game.is_secret(v) return secrets[v] ~= nil end
  -- In combat inside an instance, where the client restricts values for addons.
  function game.restricted()
    return facts.secretsInCombat and world.inCombat and world.instance ~= nil
  end
  -- During a boss encounter, where the client restricts every aura read.
  function game.aura_restricted()
    return facts.secretsInCombat and world.encounter ~= nil
  end
  -- Raises as the game blocks a restricted function called from an addon in combat.
  function game.blocked(fn)
    if facts.restrictedInCombat and world.inCombat then
      game.count("blocked")
      error(("ADDON_ACTION_BLOCKED: an AddOn tried to call the protected function %s"):format(fn), 3)
    end
  end
  -- value, or its secret when restricted is true.
  function game.maybe_secret(restricted, value)
    if restricted and value ~= nil then return game.secret(value) end
    return value
  end

  ----------------------------------------------------------------------------------------
  -- Clock and timers

  function game.now()
    return floor(world.epoch + game.uptime - 1000)
  end

  function game.after(delay, fn)
    game.timers[#game.timers + 1] = { due = game.uptime + delay, fn = fn, seq = #game.timers }
  end

  local function run(fn, ...)
    local args, n = { ... }, select("#", ...)
    local ok, err = xpcall(function() return fn(unpack(args, 1, n)) end, traceback)
    if not ok then
      game.errors[#game.errors + 1] = err
    end
  end

  local function visible(f)
    while f do
      if not f.shown then return false end
      f = f.parent
    end
    return true
  end

  -- Moves both clocks on by seconds, running timers and OnUpdate scripts on the way.
  function game.advance(seconds, step)
    step = step or 0.25
    local target = game.uptime + seconds
    while game.uptime < target - 1e-9 do
      local dt = math.min(step, target - game.uptime)
      game.uptime = game.uptime + dt
      if world.played then
        world.played.total = world.played.total + dt
      end
      while true do
        local due
        for i, t in ipairs(game.timers) do
          if t.due <= game.uptime and (not due or t.due < game.timers[due].due) then due = i end
        end
        if not due then break end
        local t = table.remove(game.timers, due)
        run(t.fn)
      end
      for _, f in ipairs(game.frames) do
        local onUpdate = f.scripts.OnUpdate
        if onUpdate and visible(f) then run(onUpdate, f, dt) end
      end
    end
  end

  ----------------------------------------------------------------------------------------
  -- Frames and widgets

  local methods = {}
  methods.Region = {
    SetSize = function(self, w, h) self.width, self.height = w, h end,
    SetWidth = function(self, w) self.width = w end,
    SetHeight = function(self, h) self.height = h end,
    GetWidth = function(self) return self.width or 0 end,
    GetHeight = function(self) return self.height or 0 end,
    SetPoint = function(self, point, a, b, c, d)
      local rel, relPoint, x, y = a, b, c, d
      if type(a) == "number" then rel, relPoint, x, y = self.parent, point, a, b end
      if a == nil then rel, relPoint, x, y = self.parent, point, 0, 0 end
      self.points[#self.points + 1] = { point, rel, relPoint or point, x or 0, y or 0 }
    end,
    ClearAllPoints = function(self) self.points = {} end,
    GetPoint = function(self, i)
      local p = self.points[i or 1]
      if p then return p[1], p[2], p[3], p[4], p[5] end
    end,
    SetAllPoints = function(self, rel) self.points = { { "ALL", rel or self.parent } } end,
    Show = function(self)
      if not self.shown then
        self.shown = true
        if self.scripts.OnShow then run(self.scripts.OnShow, self) end
      end
    end,
    Hide = function(self)
      if self.shown then
        self.shown = false
        if self.scripts.OnHide then run(self.scripts.OnHide, self) end
      end
    end,
    SetShown = function(self, on) if on then self:Show() else self:Hide() end end,
    IsShown = function(self) return self.shown end,
    IsVisible = function(self) return visible(self) end,
    SetAlpha = function(self, a) self.alpha = a end,
    GetParent = function(self) return self.parent end,
    GetObjectType = function(self) return self.kind end,
    GetName = function(self) return self.name end,
  }
  methods.Frame = setmetatable({
    RegisterEvent = function(self, event)
      if not known[event] then
        error(('Frame:RegisterEvent(): Attempt to register unknown event "%s"'):format(tostring(event)), 2)
      end
      self.events[event] = true
    end,
    UnregisterEvent = function(self, event) self.events[event] = nil end,
    UnregisterAllEvents = function(self) self.events = {} end,
    IsEventRegistered = function(self, event) return self.events[event] == true end,
    SetScript = function(self, name, fn) self.scripts[name] = fn end,
    GetScript = function(self, name) return self.scripts[name] end,
    HookScript = function(self, name, fn)
      local old = self.scripts[name]
      self.scripts[name] = old and function(...) old(...); fn(...) end or fn
    end,
    CreateFontString = function(self)
      return game.widget("FontString", self)
    end,
    CreateTexture = function(self)
      return game.widget("Texture", self)
    end,
    SetFrameStrata = function(self, s) self.strata = s end,
    SetFrameLevel = function(self, l) self.level = l end,
    EnableMouse = function(self, on) self.mouse = on and true or false end,
    SetMovable = function(self, on) self.movable = on end,
    RegisterForDrag = function(self, ...) self.drag = { ... } end,
    StartMoving = function(self) self.moving = true end,
    StopMovingOrSizing = function(self) self.moving = false end,
    SetClampedToScreen = function(self, on) self.clamped = on end,
  }, { __index = methods.Region })
  methods.Button = setmetatable({
    SetText = function(self, t) self.text = t end,
    GetText = function(self) return self.text end,
    Click = function(self, button)
      if self.scripts.OnClick then run(self.scripts.OnClick, self, button or "LeftButton", false) end
    end,
    Enable = function(self) self.enabled = true end,
    Disable = function(self) self.enabled = false end,
  }, { __index = methods.Frame })
  methods.CheckButton = setmetatable({
    SetChecked = function(self, on) self.checked = on and true or false end,
    GetChecked = function(self) return self.checked end,
    Click = function(self, button)
      self.checked = not self.checked
      if self.scripts.OnClick then run(self.scripts.OnClick, self, button or "LeftButton", false) end
    end,
  }, { __index = methods.Button })
  methods.EditBox = setmetatable({
    SetText = function(self, t)
      self.text = t
      if self.scripts.OnTextChanged then run(self.scripts.OnTextChanged, self, false) end
    end,
    GetText = function(self) return self.text or "" end,
    SetAutoFocus = function(self, on) self.autoFocus = on end,
    HighlightText = function(self) self.highlighted = true end,
    SetFocus = function(self)
      self.focused = true
      if self.scripts.OnEditFocusGained then run(self.scripts.OnEditFocusGained, self) end
    end,
    ClearFocus = function(self) self.focused = false end,
    -- What typing does: the text changes and the box hears it came from the user.
    Type = function(self, t)
      self.text = (self.text or "") .. t
      if self.scripts.OnTextChanged then run(self.scripts.OnTextChanged, self, true) end
    end,
  }, { __index = methods.Frame })
  methods.FontString = setmetatable({
    SetText = function(self, t) self.text = t end,
    GetText = function(self) return self.text end,
    SetJustifyH = function(self, j) self.justifyH = j end,
    SetJustifyV = function(self, j) self.justifyV = j end,
    SetTextColor = function(self, ...) self.color = { ... } end,
    SetFontObject = function(self, f) self.font = f end,
    SetWordWrap = function(self, on) self.wrap = on end,
  }, { __index = methods.Region })
  methods.Texture = setmetatable({
    SetTexture = function(self, t) self.texture = t end,
    SetColorTexture = function(self, r, g, b, a) self.texture = { r, g, b, a } end,
    SetTexCoord = function(self, ...) self.coords = { ... } end,
    SetVertexColor = function(self, ...) self.vertex = { ... } end,
  }, { __index = methods.Region })
  for _, m in pairs(methods) do
    m.__index = m
  end

  function game.widget(kind, parent)
    local w = setmetatable({ kind = kind, parent = parent, shown = true, points = {}, scripts = {}, events = {} },
      methods[kind])
    if kind ~= "FontString" and kind ~= "Texture" then
      game.frames[#game.frames + 1] = w
    end
    return w
  end

  local TEMPLATES = {
    UICheckButtonTemplate = function(w) w.Text = w:CreateFontString() end,
    UIPanelButtonTemplate = function() end,
    InputBoxTemplate = function() end,
    UIPanelCloseButton = function(w)
      w:SetScript("OnClick", function(self) self:GetParent():Hide() end)
    end,
  }

  function env.CreateFrame(kind, name, parent, template)
    if not methods[kind] or kind == "Region" or kind == "FontString" or kind == "Texture" then
      error("stand-in: CreateFrame of " .. tostring(kind) .. " is not supported", 2)
    end
    if template and not TEMPLATES[template] then
      error("stand-in: unknown template " .. tostring(template), 2)
    end
    local w = game.widget(kind, parent)
    w.name = name
    if template then TEMPLATES[template](w) end
    if name then env[name] = w end
    return w
  end

  env.UIParent = game.widget("Frame")

  -- Raises a game event: the client's own chat frame first, then the addon frames in the
  -- order they were created.
  function game.fire(event, ...)
    assert(known[event], "stand-in fires an event it does not know: " .. event)
    if game.builtin[event] then run(game.builtin[event], ...) end
    for _, f in ipairs(game.frames) do
      if f.events[event] and f.scripts.OnEvent then run(f.scripts.OnEvent, f, event, ...) end
    end
  end

  ----------------------------------------------------------------------------------------
  -- Lua as the client offers it: no os, io, require or file loading.

  for _, name in ipairs({ "assert", "error", "ipairs", "pairs", "next", "select", "type", "tostring", "tonumber",
    "unpack", "pcall", "xpcall", "setmetatable", "getmetatable", "rawget", "rawset", "rawequal", "loadstring" }) do
    env[name] = _G[name]
  end
  env.string, env.table, env.math, env.coroutine = string, table, math, coroutine
  env._G = env
  env.format, env.strlen, env.strsub, env.strfind, env.strmatch, env.gsub = string.format, string.len,
    string.sub, string.find, string.match, string.gsub
  env.strlower, env.strupper = string.lower, string.upper
  env.tinsert, env.tremove, env.sort = table.insert, table.remove, table.sort
  env.floor, env.ceil, env.max, env.min, env.abs = math.floor, math.ceil, math.max, math.min, math.abs
  function env.wipe(t) for k in pairs(t) do t[k] = nil end return t end
  function env.strtrim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end
  function env.time(t) if t then return os.time(t) end return game.now() end
  function env.date(fmt, t) return os.date(fmt, t or game.now()) end
  function env.GetTime() return game.uptime end
  function env.GetServerTime() return game.now() + world.serverOffset end
  function env.print(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
    game.chat[#game.chat + 1] = table.concat(parts, " ")
  end


  -- The game's error handler: where the error frame (or an addon like BugSack) gets errors.
  function env.geterrorhandler()
    return function(err) game.errors[#game.errors + 1] = tostring(err) end
  end

  env.DEFAULT_CHAT_FRAME = { AddMessage = function(_, text) game.chat[#game.chat + 1] = text end }
  env.SlashCmdList = {}
  env.UNKNOWNOBJECT = "Unknown"

  -- Types a slash command the way the chat box runs it.
  function game.slash(text)
    local word, rest = text:match("^(/%S+)%s*(.-)$")
    for key, value in pairs(env) do
      local cmd = type(key) == "string" and key:match("^SLASH_(.-)%d+$")
      if cmd and type(value) == "string" and value:lower() == word:lower() then
        run(env.SlashCmdList[cmd], rest)
        return true
      end
    end
    return false
  end

  ----------------------------------------------------------------------------------------
  -- The candidate API: every area adds what any client may have; the client's table picks.

  local api = {}
  game.api = api

  api.issecretvalue = function(v) return game.is_secret(v) end
  api.GetBuildInfo = function()
    local b = world.build
    return b.version, b.build, b.date, b.interface
  end
  api.WOW_PROJECT_ID = world.build.project
  api.GetCVar = function(name) return world.cvars[name] end
  -- LoggingCombat(): whether the game writes the combat log; LoggingCombat(on) switches it
  -- and says whether it now does.
  api.LoggingCombat = function(...)
    if select("#", ...) > 0 then
      local on = (...) and true or false
      if on ~= world.combatLogging then game.count("LoggingCombat") end
      world.combatLogging = on
    end
    return world.combatLogging
  end

  -- How the client shows the answer to /played: Forever through ChatFrameUtil, Classic Era
  -- through the old global. Both are looked up when the answer arrives, as the chat frame does.
  local function displayPlayed(frame, total, level)
    frame:AddMessage(("Total time played: %d seconds"):format(total))
    frame:AddMessage(("Time played this level: %d seconds"):format(level))
  end
  api.ChatFrameUtil = { DisplayTimePlayed = displayPlayed }
  api.ChatFrame_DisplayTimePlayed = displayPlayed
  game.builtin = {
    -- The game knows a boss encounter is on before any addon hears of it.
    ENCOUNTER_START = function(id) world.encounter = id end,
    ENCOUNTER_END = function() world.encounter = nil end,
    TIME_PLAYED_MSG = function(total, level)
      if env.ChatFrameUtil then
        env.ChatFrameUtil.DisplayTimePlayed(env.DEFAULT_CHAT_FRAME, total, level)
      else
        env.ChatFrame_DisplayTimePlayed(env.DEFAULT_CHAT_FRAME, total, level)
      end
    end,
  }

  api["C_AddOns.GetAddOnMetadata"] = function(name, field)
    local a = game.addons[name]
    return a and a.meta[field]
  end
  -- The Settings panel shows a canvas category's frame when it opens on it; a frame that
  -- is already shown hears no OnShow.
  api["Settings.RegisterCanvasLayoutCategory"] = function(frame, name)
    local id = #game.settings + 1
    return { frame = frame, name = name, ID = id, GetID = function(self) return self.ID end }
  end
  api["Settings.RegisterAddOnCategory"] = function(category)
    game.settings[#game.settings + 1] = category
  end
  api["Settings.OpenToCategory"] = function(id)
    game.blocked("C_SettingsUtil.OpenSettingsPanel()")
    local c = assert(game.settings[id], "no settings category " .. tostring(id))
    c.frame:Show()
  end

  -- A load-on-demand part of the game's own UI, like the talent window.
  function game.load_blizzard(name)
    if name == "Blizzard_TalentUI" then
      local f = env.CreateFrame("Frame", "PlayerTalentFrame", env.UIParent)
      f:Hide()
      game.provided.PlayerTalentFrame = true
    elseif name == "Blizzard_PlayerSpells" then
      local f = env.CreateFrame("Frame", "PlayerSpellsFrame", env.UIParent)
      f.TalentsFrame = env.CreateFrame("Frame", nil, f)
      f.TalentsFrame:Hide()
      f:Hide()
      game.provided.PlayerSpellsFrame = true
    end
    game.fire("ADDON_LOADED", name)
  end
  -- The frame of the client's talent window, loading it first if need be.
  function game.talent_window()
    if facts.talentUI == "Blizzard_PlayerSpells" then
      if not env.PlayerSpellsFrame then game.load_blizzard("Blizzard_PlayerSpells") end
      env.PlayerSpellsFrame:Show()
      return env.PlayerSpellsFrame.TalentsFrame
    end
    if not env.PlayerTalentFrame then game.load_blizzard("Blizzard_TalentUI") end
    return env.PlayerTalentFrame
  end

  for _, area in ipairs(AREAS) do
    require(area)(game, api, world)
  end

  -- What the client has, from its table; a name the areas cannot answer is a fault of the
  -- stand-in, not of the addon.
  for name in pairs(client.api) do
    local value = api[name]
    if value == nil then value = env[name] end
    assert(value ~= nil, ("stand-in has no %s for %s"):format(name, client.name))
    put(env, name, value)
  end

  -- Everything above belongs to the game; anything else in env afterwards was put there by
  -- an addon.
  game.provided = {}
  for k in pairs(env) do game.provided[k] = true end

  return game
end

return Wow

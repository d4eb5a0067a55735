-- A stand-in for the game's addon API, enough to run LK-Stats and LK-Speed outside the game.
--
-- Wow.new(world, variant) builds one game: `game.env` is the global table the addons see,
-- filled with functions that answer from `world` (plain scripted data the test changes as
-- the session goes on). The test drives time with game:advance(), raises events with
-- game:fire() and types commands with game:slash(). Like the client, a handler error does
-- not stop other handlers: it is kept in game.errors with its traceback.
--
-- Variants: "forever" answers like a current WoW: Forever client (table-returning container
-- and aura APIs, the built-in damage meter, the Settings panel API, talent ids); "legacy"
-- answers like an older 1.x client without any of those, so the addons' fallbacks run.
local Wow = {}

local floor = math.floor

-- Events the client knows. Registering any other is an error in the game.
local COMMON_EVENTS = {
  "ADDON_LOADED", "PLAYER_LOGIN", "PLAYER_LOGOUT", "PLAYER_ENTERING_WORLD", "ZONE_CHANGED_NEW_AREA",
  "PLAYER_LEVEL_UP", "PLAYER_XP_UPDATE", "TIME_PLAYED_MSG", "PLAYER_MONEY", "PLAYER_EQUIPMENT_CHANGED",
  "PLAYER_GUILD_UPDATE", "SKILL_LINES_CHANGED", "QUEST_TURNED_IN", "BAG_UPDATE", "BANKFRAME_OPENED",
  "BANKFRAME_CLOSED", "PLAYERBANKSLOTS_CHANGED", "MAIL_SHOW", "MAIL_INBOX_UPDATE", "MAIL_CLOSED",
  "GUILDBANKBAGSLOTS_CHANGED", "GUILDBANKLOG_UPDATE", "GUILDBANK_UPDATE_MONEY", "GUILD_ROSTER_UPDATE",
  "GROUP_ROSTER_UPDATE", "ENCOUNTER_START", "ENCOUNTER_END", "CHAT_MSG_LOOT", "PLAYER_REGEN_DISABLED",
  "PLAYER_REGEN_ENABLED", "CHARACTER_POINTS_CHANGED", "PLAYER_TALENT_UPDATE",
}
local VARIANT_EVENTS = {
  forever = { "ACTIVE_TALENT_GROUP_CHANGED", "BOSS_KILL", "PLAYER_INTERACTION_MANAGER_FRAME_SHOW",
    "PLAYER_INTERACTION_MANAGER_FRAME_HIDE", "TRANSMOGRIFY_SUCCESS", "BARBER_SHOP_OPEN",
    "BARBER_SHOP_APPEARANCE_APPLIED", "DAMAGE_METER_COMBAT_SESSION_UPDATED" },
  legacy = { "GUILDBANKFRAME_OPENED", "GUILDBANKFRAME_CLOSED" },
}

local GUILD_BANKER = 10 -- Enum.PlayerInteractionType.GuildBanker

local function traceback(err)
  return debug.traceback(tostring(err), 2)
end

local QUALITY_COLOURS = { [0] = "ff9d9d9d", "ffffffff", "ff1eff00", "ff0070dd", "ffa335ee", "ffff8000" }

function Wow.new(world, variant)
  variant = variant or "forever"
  local forever = variant == "forever"
  local game = {
    world = world,
    variant = variant,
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
  for _, e in ipairs(COMMON_EVENTS) do known[e] = true end
  for _, e in ipairs(VARIANT_EVENTS[variant]) do known[e] = true end
  game.known_events = known

  local function count(name)
    game.calls[name] = (game.calls[name] or 0) + 1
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

  -- The client's own handlers, run before any addon frame sees the event.
  game.builtin = {
    TIME_PLAYED_MSG = function(total, level)
      env.ChatFrame_DisplayTimePlayed(env.DEFAULT_CHAT_FRAME, total, level)
    end,
  }
  function env.ChatFrame_DisplayTimePlayed(frame, total, level)
    frame:AddMessage(("Total time played: %d seconds"):format(total))
    frame:AddMessage(("Time played this level: %d seconds"):format(level))
  end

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
  -- Build, addons, settings panels

  function env.GetBuildInfo()
    local b = world.build
    return b.version, b.build, b.date, b.interface
  end
  env.WOW_PROJECT_ID = world.build.project

  local function metadata(name, field)
    local a = game.addons[name]
    return a and a.meta[field]
  end
  if forever then
    env.C_AddOns = { GetAddOnMetadata = metadata }
    env.Settings = {
      RegisterCanvasLayoutCategory = function(frame, name)
        local id = #game.settings + 1
        return { frame = frame, name = name, ID = id, GetID = function(self) return self.ID end }
      end,
      RegisterAddOnCategory = function(category)
        game.settings[#game.settings + 1] = category
      end,
      OpenToCategory = function(id)
        local c = game.settings[id]
        c.frame:Hide()
        c.frame:Show()
      end,
    }
  else
    env.GetAddOnMetadata = metadata
    env.InterfaceOptions_AddCategory = function(frame)
      game.settings[#game.settings + 1] = { frame = frame, name = frame.name }
    end
    env.InterfaceOptionsFrame_OpenToCategory = function(frame)
      frame:Hide()
      frame:Show()
    end
  end

  -- A load-on-demand part of the game's own UI, like the talent window.
  function game.load_blizzard(name)
    if name == "Blizzard_TalentUI" then
      local f = env.CreateFrame("Frame", "PlayerTalentFrame", env.UIParent)
      f:Hide()
      game.provided.PlayerTalentFrame = true
    end
    game.fire("ADDON_LOADED", name)
  end

  ----------------------------------------------------------------------------------------
  -- The player and other units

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

  function env.UnitName(unit)
    local m = member(unit)
    if not m then return nil end
    if m == P() then return m.name, nil end
    return m.name, m.realm
  end
  function env.UnitExists(unit) return member(unit) ~= nil end
  function env.UnitClass(unit)
    local m = member(unit)
    if m then return m.className, m.class, m.classId end
  end
  function env.UnitRace(unit)
    local m = member(unit)
    if m then return m.raceName, m.race, m.raceId end
  end
  function env.UnitLevel(unit)
    local m = member(unit)
    return m and m.level or 0
  end
  function env.UnitSex(unit)
    local m = member(unit)
    return m and m.sex or 1
  end
  function env.UnitFactionGroup(unit)
    local m = member(unit)
    if m then return m.faction, m.faction end
  end
  function env.UnitGUID(unit)
    local m = member(unit)
    return m and ("Player-1-" .. m.name)
  end
  function env.UnitXP() return P().xp end
  function env.UnitXPMax() return P().xpMax end
  function env.GetXPExhaustion() return P().rested end
  function env.GetMaxPlayerLevel() return 60 end
  function env.GetMoney() return P().money end
  function env.GetRealmName() return P().realm end
  function env.GetNormalizedRealmName() return (P().realm:gsub("[%s%-]", "")) end
  function env.UnitAffectingCombat() return world.inCombat end
  function env.InCombatLockdown() return world.inCombat end
  function env.UnitGroupRolesAssigned(unit)
    local m = member(unit)
    return m and m.assignedRole or "NONE"
  end

  function env.IsInGuild() return P().guild ~= nil end
  function env.GetGuildInfo(unit)
    local m = member(unit)
    if not m or not m.guild then return nil end
    if m == P() then
      if world.guildNotLoaded then return nil end
      return m.guild.name, m.guild.rank, m.guild.rankIndex, nil
    end
    return m.guild
  end

  ----------------------------------------------------------------------------------------
  -- Items, gear, bags, bank, mail

  function game.link(istr)
    local id = tonumber(istr:match("^(%d+)"))
    local item = world.items[id] or { name = "Item " .. id, quality = 1 }
    return ("|c%s|Hitem:%s|h[%s]|h|r"):format(QUALITY_COLOURS[item.quality or 1], istr, item.name)
  end

  function env.GetItemInfo(thing)
    local id = type(thing) == "number" and thing or tonumber(tostring(thing):match("item:(%d+)"))
    local item = id and world.items[id]
    if not item or item.uncached then return nil end
    return item.name, game.link(tostring(id)), item.quality, item.level, 1, "Armor", "Misc", 1,
      item.equipLoc or "", 134400, 1000
  end
  function env.GetInventoryItemLink(unit, slot)
    local istr = unit == "player" and world.gear[slot]
    return istr and game.link(istr) or nil
  end
  if forever then
    function env.GetAverageItemLevel() return world.avgItemLevel, world.equippedItemLevel end
  end
  function env.ShowingHelm() return world.showHelm end
  function env.ShowingCloak() return world.showCloak end

  env.NUM_BAG_SLOTS, env.NUM_BANKBAGSLOTS, env.BACKPACK_CONTAINER, env.BANK_CONTAINER = 4, 6, 0, -1
  if not forever then env.KEYRING_CONTAINER = -2 end

  local function bag(id)
    local b = world.bags[id]
    local isBank = id == -1 or (id >= 5 and id <= 10)
    if not b or (isBank and not world.bankOpen) then return nil end
    return b
  end
  local function numSlots(id)
    local b = bag(id)
    return b and b.size or 0
  end
  local function slot(id, s)
    local b = bag(id)
    return b and b.slots[s]
  end
  if forever then
    env.C_Container = {
      GetContainerNumSlots = numSlots,
      GetContainerItemInfo = function(id, s)
        local it = slot(id, s)
        if not it then return nil end
        return { stackCount = it.count, hyperlink = game.link(it.istr), itemID = tonumber(it.istr:match("^%d+")),
          iconFileID = 134400, isLocked = false, quality = 1 }
      end,
    }
  else
    env.GetContainerNumSlots = numSlots
    function env.GetContainerItemInfo(id, s)
      local it = slot(id, s)
      if not it then return nil end
      return 134400, it.count, false, 1, false, false, game.link(it.istr), false, false,
        tonumber(it.istr:match("^%d+"))
    end
  end

  env.ATTACHMENTS_MAX_RECEIVE = 12
  local function mail(i) return world.mailOpen and world.mail[i] or nil end
  function env.GetInboxNumItems()
    if not world.mailOpen then return 0, 0 end
    return #world.mail, #world.mail
  end
  function env.GetInboxHeaderInfo(i)
    local m = mail(i)
    if not m then return nil end
    return nil, nil, m.sender, m.subject, m.money, m.cod, m.daysLeft, #m.items > 0 and #m.items or nil,
      false, false, false, false, false
  end
  function env.GetInboxItemLink(i, a)
    local m = mail(i)
    local it = m and m.items[a]
    return it and game.link(it.istr) or nil
  end
  function env.GetInboxItem(i, a)
    local m = mail(i)
    local it = m and m.items[a]
    if not it then return nil end
    local id = tonumber(it.istr:match("^%d+"))
    return (world.items[id] or {}).name, id, 134400, it.count, 1, true
  end
  function env.CheckInbox() end

  ----------------------------------------------------------------------------------------
  -- Guild bank and roster. Tab contents and logs arrive only after the addon asks for them,
  -- a moment later, as in the game.

  env.MAX_GUILDBANK_SLOTS_PER_TAB, env.MAX_GUILDBANK_TABS = 98, forever and 8 or 6
  local function gb() return world.guildBank end
  function env.GetNumGuildBankTabs() return #gb().tabs end
  function env.GetGuildBankTabInfo(tab)
    local t = gb().tabs[tab]
    if not t then return nil end
    return t.name, t.icon, t.viewable, true, 0, 0
  end
  function env.GetCurrentGuildBankTab() return 1 end
  function env.GetGuildBankMoney() return gb().money end
  function env.QueryGuildBankTab(tab)
    count("QueryGuildBankTab")
    game.after(0.2, function()
      gb().loaded[tab] = true
      game.fire("GUILDBANKBAGSLOTS_CHANGED")
    end)
    game.after(0.25, function() game.fire("GUILDBANKBAGSLOTS_CHANGED") end)
  end
  function env.QueryGuildBankLog(tab)
    count("QueryGuildBankLog")
    game.after(0.3, function()
      gb().logLoaded[tab] = true
      game.fire("GUILDBANKLOG_UPDATE")
    end)
  end
  local function tabItem(tab, s)
    local t = gb().tabs[tab]
    if not (world.guildBankOpen and t and gb().loaded[tab]) then return nil end
    return t.items[s]
  end
  function env.GetGuildBankItemLink(tab, s)
    local it = tabItem(tab, s)
    return it and game.link(it.istr) or nil
  end
  function env.GetGuildBankItemInfo(tab, s)
    local it = tabItem(tab, s)
    if not it then return nil, 0, false end
    return 134400, it.count, false, false, 1
  end
  function env.GetNumGuildBankTransactions(tab)
    local t = gb().tabs[tab]
    return (t and gb().logLoaded[tab]) and #t.log or 0
  end
  function env.GetGuildBankTransaction(tab, i)
    local r = gb().tabs[tab].log[i]
    return r.kind, r.who, r.istr and game.link(r.istr), r.count, r.tab1, r.tab2, r.ago[1], r.ago[2], r.ago[3], r.ago[4]
  end
  function env.GetNumGuildBankMoneyTransactions()
    return gb().logLoaded[env.MAX_GUILDBANK_TABS + 1] and #gb().moneyLog or 0
  end
  function env.GetGuildBankMoneyTransaction(i)
    local r = gb().moneyLog[i]
    return r.kind, r.who, r.amount, r.ago[1], r.ago[2], r.ago[3], r.ago[4]
  end

  local function guildRoster()
    count("GuildRoster")
    game.after(0.5, function() game.fire("GUILD_ROSTER_UPDATE", false) end)
  end
  if forever then
    env.C_GuildInfo = { GuildRoster = guildRoster }
  else
    env.GuildRoster = guildRoster
  end
  function env.GetNumGuildMembers()
    local online = 0
    for _, m in ipairs(world.roster) do if m.online then online = online + 1 end end
    return #world.roster, online, online
  end
  function env.GetGuildRosterInfo(i)
    local m = world.roster[i]
    if not m then return nil end
    return m.name, m.rank, m.rankIndex, m.level, m.className, "Orgrimmar", "", "", m.online, 0, m.class
  end

  ----------------------------------------------------------------------------------------
  -- Talents, skills, quests

  local function talents() return world.talents end
  function env.GetNumTalentTabs() return #talents().tabs end
  function env.GetNumTalents(tab) return #talents().tabs[tab].talents end
  function env.GetActiveTalentGroup() return talents().active end
  function env.GetNumTalentGroups() return #talents().groups end
  local function rank(tab, i, group)
    local g = talents().groups[group or talents().active]
    return g.ranks[tab] and g.ranks[tab][i] or 0
  end
  local function spent(tab, group)
    local sum = 0
    for i = 1, #talents().tabs[tab].talents do sum = sum + rank(tab, i, group) end
    return sum
  end
  function env.GetTalentTabInfo(tab, inspect, pet, group)
    local t = talents().tabs[tab]
    if forever then
      return t.id, t.name, "", 135000 + tab, spent(tab, group), t.name .. "Background", 0, true
    end
    return t.name, 135000 + tab, spent(tab, group), t.name .. "Background"
  end
  function env.GetTalentInfo(tab, i, inspect, pet, group)
    local t = talents().tabs[tab].talents[i]
    local r = rank(tab, i, group)
    if forever then
      return t.name, 136000, t.tier, t.column, r, t.maxRank, false, true, r, true, t.id
    end
    return t.name, 136000, t.tier, t.column, r, t.maxRank, false, true, r, true
  end
  if forever then
    function env.GetUnspentTalentPoints(inspect, pet, group)
      return talents().groups[group or talents().active].unspent
    end
  else
    function env.UnitCharacterPoints() return talents().groups[talents().active].unspent end
  end

  -- Spends one point, as clicking a talent does.
  function game.learn(tab, i)
    local g = talents().groups[talents().active]
    assert(g.unspent > 0, "no talent point to spend")
    g.ranks[tab] = g.ranks[tab] or {}
    g.ranks[tab][i] = (g.ranks[tab][i] or 0) + 1
    g.unspent = g.unspent - 1
    game.fire("CHARACTER_POINTS_CHANGED", -1)
    game.fire("PLAYER_TALENT_UPDATE")
  end

  env.TRADE_SKILLS, env.SECONDARY_SKILLS = "Professions", "Secondary Skills"
  function env.GetNumSkillLines() return #world.skills end
  function env.GetSkillLineInfo(i)
    local s = world.skills[i]
    if s.header then return s.name, true, true, 0, 0, 0, 0 end
    return s.name, false, false, s.rank, 0, 0, s.max
  end
  if forever then
    function env.GetProfessions()
      local idx = {}
      for i, p in ipairs(world.professions) do idx[p.slot] = i end
      return idx.first, idx.second, idx.archaeology, idx.fishing, idx.cooking, idx.firstAid
    end
    function env.GetProfessionInfo(i)
      local p = world.professions[i]
      return p.name, 136240, p.rank, p.max, 0, 0, 0, 0, 0, 0
    end
    env.C_QuestLog = { IsQuestFlaggedCompleted = function(id) return world.questsDone[id] == true end }
  else
    function env.IsQuestFlaggedCompleted(id) return world.questsDone[id] == true end
  end

  ----------------------------------------------------------------------------------------
  -- Played time and experience

  function env.RequestTimePlayed()
    count("RequestTimePlayed")
    game.after(0.4, function()
      local p = world.played
      game.fire("TIME_PLAYED_MSG", floor(p.total), floor(p.total - p.levelStart))
    end)
  end

  -- Experience from a kill or quest; a full bar is a level-up. The game raises the event
  -- while UnitLevel still answers the old level.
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
      local g = talents().groups[talents().active]
      g.unspent = g.unspent + 1
      game.fire("CHARACTER_POINTS_CHANGED", 1)
    end
    game.fire("PLAYER_XP_UPDATE", "player")
  end

  ----------------------------------------------------------------------------------------
  -- Instances, group, encounters, auras, combat log, damage meter

  function env.IsInInstance()
    local i = world.instance
    if not i then return false, "none" end
    return true, i.type
  end
  function env.GetInstanceInfo()
    local i = world.instance
    if not i then return world.zone, "none", 0, "", 5, 0, false, 1, 0, nil end
    return i.name, i.type, i.difficultyID, i.difficultyName, i.maxPlayers, 0, false, i.instanceID, i.maxPlayers, nil
  end
  function env.IsInRaid() return world.group ~= nil and world.group.raid == true end
  function env.IsInGroup() return world.group ~= nil end
  function env.GetNumGroupMembers() return world.group and #world.group.members or 0 end
  function env.GetNumSubgroupMembers()
    return (world.group and not world.group.raid) and #world.group.members - 1 or 0
  end
  function env.GetRaidRosterInfo(i)
    local m = world.group and world.group.raid and world.group.members[i]
    if not m then return nil end
    local name = m.realm and (m.name .. "-" .. m.realm) or m.name
    return name, m.raidRank or 0, m.subgroup, m.level, m.className, m.class, "Molten Core", true, false,
      m.raidRole, false, m.assignedRole or "NONE"
  end

  if forever then
    env.C_UnitAuras = {
      GetAuraDataByIndex = function(unit, i, filter)
        local a = unit == "player" and filter == "HELPFUL" and world.auras[i]
        return a and { name = a.name, spellId = a.spellId, icon = 136000 } or nil
      end,
    }
  else
    function env.UnitBuff(unit, i)
      local a = unit == "player" and world.auras[i]
      if not a then return nil end
      return a.name, 136000, 1, nil, 3600, 0, "player", false, false, a.spellId
    end
  end
  function env.LoggingCombat() return world.combatLogging end
  function env.GetCVar(name) return world.cvars[name] end

  env.Enum = {}
  if forever then
    env.Enum.PlayerInteractionType = { GuildBanker = GUILD_BANKER }
    env.Enum.DamageMeterType = { DamageDone = 0, Dps = 1, HealingDone = 2, Hps = 3, Absorbs = 4, Interrupts = 5,
      Dispels = 6, DamageTaken = 7, AvoidableDamageTaken = 8, Deaths = 9, EnemyDamageTaken = 10 }
    env.Enum.DamageMeterSessionType = { Overall = 0, Current = 1, Expired = 2 }
    env.C_DamageMeter = {
      IsDamageMeterAvailable = function() return true, "" end,
      GetAvailableCombatSessions = function()
        local list = {}
        for _, s in ipairs(world.meterSessions) do
          list[#list + 1] = { sessionID = s.sessionID, name = s.name, durationSeconds = s.durationSeconds }
        end
        return list
      end,
      GetCombatSessionFromID = function(id, meterType)
        if world.inCombat then error("meter values are secret in combat") end
        for _, s in ipairs(world.meterSessions) do
          if s.sessionID == id then
            return { combatSources = s.sources[meterType] or {}, durationSeconds = s.durationSeconds }
          end
        end
        error("no meter session " .. tostring(id))
      end,
    }
    -- Where each slot's look comes from: the item itself, no transmog applied.
    env.Enum.TransmogType = { Appearance = 0 }
    env.Enum.TransmogModification = { Main = 0 }
    env.TransmogUtil = { GetTransmogLocation = function(slot) return world.appearance[slot] and { slot = slot } end }
    env.C_Transmog = {
      GetSlotVisualInfo = function(location)
        local a = world.appearance[location.slot]
        return a.source, a.visual, a.appliedSource or 0, a.appliedVisual or 0, 0, 0, false, a.hidden or false, 0
      end,
    }
    env.C_BarberShop = {
      GetAvailableCustomizations = function() return world.barberOpen and world.customisations or nil end,
    }
  end

  ----------------------------------------------------------------------------------------
  -- Guild bank window, bank, mailbox, chat strings

  function game.open_guild_bank()
    world.guildBankOpen = true
    if forever then
      game.fire("PLAYER_INTERACTION_MANAGER_FRAME_SHOW", GUILD_BANKER)
    else
      game.fire("GUILDBANKFRAME_OPENED")
    end
  end
  function game.close_guild_bank()
    world.guildBankOpen = false
    if forever then
      game.fire("PLAYER_INTERACTION_MANAGER_FRAME_HIDE", GUILD_BANKER)
    else
      game.fire("GUILDBANKFRAME_CLOSED")
    end
    world.guildBank.loaded, world.guildBank.logLoaded = {}, {}
  end

  env.LOOT_ITEM = "%s receives loot: %s."
  env.LOOT_ITEM_MULTIPLE = "%s receives loot: %sx%d."
  env.LOOT_ITEM_SELF = "You receive loot: %s."
  env.LOOT_ITEM_SELF_MULTIPLE = "You receive loot: %sx%d."
  env.LOOT_ITEM_PUSHED_SELF = "You receive item: %s."
  env.LOOT_ITEM_PUSHED_SELF_MULTIPLE = "You receive item: %sx%d."

  -- Everything above belongs to the game; anything else in env afterwards was put there by
  -- an addon.
  game.provided = {}
  for k in pairs(env) do game.provided[k] = true end

  return game
end

return Wow

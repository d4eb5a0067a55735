-- The options panel (Game Menu > Options > AddOns > LK-Stats, or /lk options).
local addonName, LK = ...

local ipairs, pairs, tostring, format = ipairs, pairs, tostring, string.format

local CHECKS = {
  { "sessions", "Record dungeon and raid sessions", "Boss pulls with the group, your gear and buffs, and the damage meter." },
  { "loot", "Record raid loot", "Who looted what, tied to the boss it dropped from." },
  { "combatLog", "Log combat in raids", "Turn on the game's combat log (/combatlog) when you enter a raid, for the boss pulls on the Larkspur app's Raids page, and off again when you leave, unless you had it on already." },
  { "guildBank", "Record the guild bank", "Tabs, logs and gold when you open the guild bank. The site shows them to officers." },
  { "roster", "Record the guild roster", "Names, ranks, levels and classes, at most every ten minutes." },
  { "mail", "Record your mailbox", "Only you can read it on the site." },
  { "planHints", "Talent plan hints", "Tell at login and after each talent point what your plan from the site takes next." },
}

local QUALITY_NAMES = { [0] = "Poor", "Common", "Uncommon", "Rare", "Epic", "Legendary" }

local panel, checks, qualityButton, statusText

local function QualityLabel()
  local q = LK.options.lootQuality
  return format("Loot from: %s and better", QUALITY_NAMES[q] or tostring(q))
end

local function Refresh()
  for key, check in pairs(checks) do
    check:SetChecked(LK.options[key] and true or false)
  end
  qualityButton:SetText(QualityLabel())
  local db = LK.db
  local chars = 0
  for _ in pairs(db.chars) do
    chars = chars + 1
  end
  local plans = type(LK.plans) == "table" and LK.plans.rev
  statusText:SetText(format("Saved for the Larkspur app: %d character(s), %d session(s).\nTalent plans from the site: %s.",
    chars, #db.sessions, plans and ("revision " .. tostring(plans)) or "none yet"))
end

local function CheckLabel(check)
  local label = check.Text or check.text
  if not label then
    label = check:CreateFontString(nil, "ARTWORK", "GameFontHighlight")
    label:SetPoint("LEFT", check, "RIGHT", 2, 1)
  end
  return label
end

local function Build()
  panel = CreateFrame("Frame")
  panel.name = addonName
  -- A new frame is shown; hidden here, the settings window's first Show runs OnShow and
  -- fills the panel.
  panel:Hide()

  local title = panel:CreateFontString(nil, "ARTWORK", "GameFontNormalLarge")
  title:SetPoint("TOPLEFT", 16, -16)
  title:SetText(format("LK-Stats %s", LK.version))
  local intro = panel:CreateFontString(nil, "ARTWORK", "GameFontHighlightSmall")
  intro:SetPoint("TOPLEFT", title, "BOTTOMLEFT", 0, -8)
  intro:SetWidth(560)
  intro:SetJustifyH("LEFT")
  intro:SetText("LK-Stats keeps what the Larkspur app sends to your guild's site. The app reads it after you log out or type /reload. What the guild may see is chosen on the site.")

  checks = {}
  local anchor = intro
  for _, c in ipairs(CHECKS) do
    local key = c[1]
    local check = CreateFrame("CheckButton", nil, panel, "UICheckButtonTemplate")
    check:SetPoint("TOPLEFT", anchor, "BOTTOMLEFT", anchor == intro and -2 or 0, -8)
    CheckLabel(check):SetText(c[2])
    check.tooltipText = c[3]
    check:SetScript("OnClick", function(self)
      LK.options[key] = self:GetChecked() and true or false
    end)
    checks[key] = check
    anchor = check
  end

  qualityButton = CreateFrame("Button", nil, panel, "UIPanelButtonTemplate")
  qualityButton:SetSize(240, 22)
  qualityButton:SetPoint("TOPLEFT", anchor, "BOTTOMLEFT", 4, -10)
  qualityButton:SetScript("OnClick", function(self)
    local q = LK.options.lootQuality + 1
    LK.options.lootQuality = q > 4 and 0 or q
    self:SetText(QualityLabel())
  end)

  statusText = panel:CreateFontString(nil, "ARTWORK", "GameFontHighlightSmall")
  statusText:SetPoint("TOPLEFT", qualityButton, "BOTTOMLEFT", 0, -16)
  statusText:SetJustifyH("LEFT")

  panel:SetScript("OnShow", Refresh)

  local category = Settings.RegisterCanvasLayoutCategory(panel, addonName)
  Settings.RegisterAddOnCategory(category)
  LK.settingsCategory = category
  LK.optionsPanel = panel
end

-- The settings window cannot open during a fight (the game blocks it for addons): the panel
-- opens when the fight is over.
local openAfterCombat = false

local function Open()
  if InCombatLockdown and InCombatLockdown() then
    if not openAfterCombat then
      openAfterCombat = true
      LK.Print("the options open when this fight is over.")
    end
    return
  end
  Settings.OpenToCategory(LK.settingsCategory:GetID())
end

LK.OnReady(Build)
LK.OnReady(function()
  LK.On("PLAYER_REGEN_ENABLED", function()
    if openAfterCombat then
      openAfterCombat = false
      Open()
    end
  end)
end)
LK.Command("options", "open the options panel", Open)

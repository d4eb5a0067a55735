-- The pace display: a small movable box with the time on this level, experience per hour,
-- time and pulls to the next level, and the best time for this level on any character.
local _, ns = ...

local ipairs, tostring, format = ipairs, tostring, string.format

local UPDATE_EVERY = 1
local HOME_POINT, HOME_X, HOME_Y = "TOP", 0, -120

local box, lines

local function Texts()
  local Pace = ns.Pace
  local level = UnitLevel("player")
  local total, atLevel = ns.PlayedNow()
  local maxLevel = (GetMaxPlayerLevel and GetMaxPlayerLevel()) or 60
  if level >= maxLevel or UnitXPMax("player") <= 0 then
    return { format("Level %d reached", level), format("Played %s", Pace.Clock(total)), "" }
  end
  local rate = Pace.Rate(ns.pace, GetTime())
  local left = UnitXPMax("player") - UnitXP("player")
  local best, bestChar = ns.Best(level)
  local pulls = ns.Pull.ToLevel()
  return {
    format("Level %d: %s", level, Pace.Clock(atLevel)),
    format("%s XP/h, level in %s", Pace.Short(rate), Pace.Clock(Pace.Eta(left, rate))),
    format("%s %s to go%s", pulls and tostring(pulls) or "-", pulls == 1 and "pull" or "pulls",
      best and format(", best %s (%s)", Pace.Clock(best), bestChar) or ""),
  }
end

function ns.RefreshDisplay()
  if not box or not box:IsShown() then
    return
  end
  for i, text in ipairs(Texts()) do
    lines[i]:SetText(text)
  end
end

local function SavePosition()
  local point, _, _, x, y = box:GetPoint()
  ns.account.point, ns.account.x, ns.account.y = point, x, y
end

local function Place()
  local a = ns.account
  box:ClearAllPoints()
  box:SetPoint(a.point or HOME_POINT, UIParent, a.point or HOME_POINT, a.x or HOME_X, a.y or HOME_Y)
end

local function ApplyLock()
  box:EnableMouse(not ns.account.locked)
end

local function Build()
  box = CreateFrame("Frame", nil, UIParent)
  box:SetSize(220, 52)
  Place()
  box:SetClampedToScreen(true)
  box:SetMovable(true)
  box:RegisterForDrag("LeftButton")
  box:SetScript("OnDragStart", box.StartMoving)
  box:SetScript("OnDragStop", function(self)
    self:StopMovingOrSizing()
    SavePosition()
  end)
  local bg = box:CreateTexture(nil, "BACKGROUND")
  bg:SetAllPoints()
  bg:SetColorTexture(0, 0, 0, 0.5)
  lines = {}
  for i = 1, 3 do
    local fs = box:CreateFontString(nil, "OVERLAY", "GameFontHighlightSmall")
    fs:SetPoint("TOPLEFT", 6, -4 - (i - 1) * 15)
    fs:SetJustifyH("LEFT")
    lines[i] = fs
  end
  local since = 0
  box:SetScript("OnUpdate", function(_, elapsed)
    since = since + elapsed
    if since >= UPDATE_EVERY then
      since = 0
      ns.RefreshDisplay()
    end
  end)
  ApplyLock()
  if ns.account.shown then
    box:Show()
  else
    box:Hide()
  end
  box.lines = lines
  ns.display = box
  ns.RefreshDisplay()
end

ns.OnLogin(Build)

ns.Command("show", "show the pace display", function()
  ns.account.shown = true
  box:Show()
  ns.RefreshDisplay()
end)
ns.Command("hide", "hide the pace display", function()
  ns.account.shown = false
  box:Hide()
end)
ns.Command("lock", "lock or unlock the pace display", function()
  ns.account.locked = not ns.account.locked
  ApplyLock()
  ns.Print(ns.account.locked and "display locked." or "display unlocked: drag it where you like.")
end)
ns.Command("reset", "put the pace display back in its place", function()
  ns.account.point, ns.account.x, ns.account.y = nil, nil, nil
  Place()
end)

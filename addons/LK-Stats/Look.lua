-- How the character looks, for the site's character viewer: race and body, the appearance
-- shown in each slot, hidden helm and cloak, and the barber shop choices. Each part is
-- recorded only where the client offers it.
local _, LK = ...

local ipairs, select, type = ipairs, select, type
local floor, format = math.floor, string.format

local SLOT_FIRST, SLOT_LAST = 1, 19

-- Slot appearances through the transmog API: what the slot shows and what the item is.
-- GetTransmogLocation takes the slot, the type and whether it is a slot's second appearance
-- (the shoulders'); slots that take no transmog have no location. GetSlotVisualInfo gives one
-- table. A read that fails raises, so the appearance saved before is kept.
local function Appearance()
  if not (C_Transmog and C_Transmog.GetSlotVisualInfo and TransmogUtil and TransmogUtil.GetTransmogLocation
      and Enum and Enum.TransmogType) then
    return nil
  end
  local list = {}
  local isSecondary = false
  for slot = SLOT_FIRST, SLOT_LAST do
    local location = TransmogUtil.GetTransmogLocation(slot, Enum.TransmogType.Appearance, isSecondary)
    local info = location and C_Transmog.GetSlotVisualInfo(location)
    if type(info) == "table" then
      local baseSource, baseVisual = info.baseSourceID, info.baseVisualID
      local appliedSource, appliedVisual, isHidden = info.appliedSourceID, info.appliedVisualID, info.isHideVisual
      if type(baseSource) == "number" and baseSource > 0 then
        local changed = type(appliedSource) == "number" and appliedSource > 0
        local source = changed and appliedSource or baseSource
        local visual = changed and appliedVisual or baseVisual
        list[#list + 1] = { slot = slot, hidden = isHidden and true or false, source = source,
          visual = visual, baseSource = baseSource }
      end
    end
  end
  return list
end

local function Hex(color)
  if type(color) ~= "table" or not color.r then
    return nil
  end
  local function byte(x)
    return floor((x or 0) * 255 + 0.5)
  end
  return format("%02x%02x%02x", byte(color.r), byte(color.g), byte(color.b))
end

-- The barber shop's current choices. Only readable while the barber shop is open.
local function Customisation()
  if not (C_BarberShop and C_BarberShop.GetAvailableCustomizations) then
    return nil
  end
  local categories = C_BarberShop.GetAvailableCustomizations()
  if type(categories) ~= "table" then
    return nil
  end
  local options = {}
  for _, category in ipairs(categories) do
    for _, option in ipairs(category.options or {}) do
      local choice = option.choices and option.choices[option.currentChoiceIndex]
      options[#options + 1] = {
        id = option.id,
        name = option.name,
        choiceId = choice and choice.id,
        choice = choice and choice.name,
        category = category.name,
        colour = choice and Hex(choice.swatchColor1),
      }
    end
  end
  return { options = options, capturedAt = time(), source = "barbershop" }
end

local function LookRecord()
  local c = LK.CharRecord()
  if type(c.look) ~= "table" then
    c.look = {}
  end
  return c.look
end

local function ScanLook()
  local look = LookRecord()
  look.raceId = select(3, UnitRace("player"))
  look.sex = UnitSex("player")
  look.appearance = LK.Try(Appearance) or look.appearance
  if ShowingHelm and ShowingCloak then
    look.hidden = { helm = not ShowingHelm(), cloak = not ShowingCloak() }
  end
end

local function ScanBarber()
  local custom = Customisation()
  if custom and #custom.options > 0 then
    LookRecord().customisation = custom
  end
end

LK.OnReady(function()
  LK.On("PLAYER_EQUIPMENT_CHANGED", function()
    LK.Schedule("look", 1, ScanLook)
  end)
  LK.On("TRANSMOGRIFY_SUCCESS", function()
    LK.Schedule("look", 1, ScanLook)
  end)
  LK.On("BARBER_SHOP_OPEN", ScanBarber)
  LK.On("BARBER_SHOP_APPEARANCE_APPLIED", ScanBarber)
end)
LK.OnReady(ScanLook)

LK.OnLogout(ScanLook)

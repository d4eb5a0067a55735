-- The stand-in's looks: the appearance shown in each slot (the transmog API) and the barber
-- shop's choices, readable while the barber shop is open.
return function(game, api, world)
  -- The slots that take a transmog, as the game sets them up: the lookup key is
  -- slotID * 100 + type * 10 + (isSecondary and 1 or 0). A slot without one (neck, rings,
  -- trinkets) has no location.
  local TRANSMOG_SLOTS = { 1, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19 }
  local APPEARANCE, ILLUSION = 0, 1
  local locations = {}
  for _, slot in ipairs(TRANSMOG_SLOTS) do
    for _, secondary in ipairs({ false, true }) do
      if not secondary or slot == 3 then -- the shoulders' second appearance
        local key = slot * 100 + APPEARANCE * 10 + (secondary and 1 or 0)
        locations[key] = { slotID = slot, type = APPEARANCE, modification = secondary and 1 or 0 }
      end
    end
  end
  api["Enum.TransmogType"] = { Appearance = APPEARANCE, Illusion = ILLUSION }
  api["Enum.TransmogModification"] = { Main = 0, Secondary = 1 }
  api["TransmogUtil.GetTransmogLocation"] = function(slot, transmogType, isSecondary)
    assert(type(slot) == "number", "GetTransmogLocation: the stand-in takes slot numbers")
    assert(type(transmogType) == "number", "GetTransmogLocation: transmogType must be an Enum.TransmogType")
    return locations[slot * 100 + transmogType * 10 + (isSecondary and 1 or 0)]
  end
  -- What the slot shows: the item's own look unless a transmog is applied.
  api["C_Transmog.GetSlotVisualInfo"] = function(location)
    assert(type(location) == "table" and location.slotID, "GetSlotVisualInfo: a TransmogLocation")
    local a = location.modification == 0 and world.appearance[location.slotID]
    if not a then
      return { baseSourceID = 0, baseVisualID = 0, appliedSourceID = 0, appliedVisualID = 0, pendingSourceID = 0,
        pendingVisualID = 0, hasUndo = false, isHideVisual = false, itemSubclass = 0 }
    end
    return { baseSourceID = a.source, baseVisualID = a.visual, appliedSourceID = a.appliedSource or 0,
      appliedVisualID = a.appliedVisual or 0, pendingSourceID = 0, pendingVisualID = 0, hasUndo = false,
      isHideVisual = a.hidden or false, itemSubclass = 0 }
  end
  api["C_BarberShop.GetAvailableCustomizations"] = function()
    return world.barberOpen and world.customisations or nil
  end
end

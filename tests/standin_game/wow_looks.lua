-- The stand-in's looks: the appearance shown in each slot (the transmog API) and the barber
-- shop's choices, readable while the barber shop is open.
return function(game, api, world)
  -- Where each slot's look comes from: the item itself, no transmog applied.
  api["Enum.TransmogType"] = { Appearance = 0 }
  api["Enum.TransmogModification"] = { Main = 0 }
  api["TransmogUtil.GetTransmogLocation"] = function(slot)
    return world.appearance[slot] and { slot = slot }
  end
  api["C_Transmog.GetSlotVisualInfo"] = function(location)
    local a = world.appearance[location.slot]
    return a.source, a.visual, a.appliedSource or 0, a.appliedVisual or 0, 0, 0, false, a.hidden or false, 0
  end
  api["C_BarberShop.GetAvailableCustomizations"] = function()
    return world.barberOpen and world.customisations or nil
  end
end

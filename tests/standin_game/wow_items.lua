-- The stand-in's items: item info and links, gear, bags, the bank and the mailbox.
--
-- The bank: world.bank lists the bank's containers in order. On Classic Era they are the
-- bank itself (BANK_CONTAINER, -1) and the bank bags NUM_BAG_SLOTS+1 to
-- NUM_BAG_SLOTS+NUM_BANKBAGSLOTS (Vanilla/BankFrame.lua); on WoW: Forever the bank tabs,
-- Enum.BagIndex.CharacterBankTab_1 (6) on, after the reagent bag 5 (Camelot/BankFrame.lua).
-- Bank containers answer only while the bank is open.
local QUALITY_COLOURS = { [0] = "ff9d9d9d", "ffffffff", "ff1eff00", "ff0070dd", "ffa335ee", "ffff8000" }

-- Enum.BagIndex as each client's documentation publishes it.
local BAG_INDEX = {
  forever = { Accountbanktab = -3, Characterbanktab = -2, Keyring = -1, Backpack = 0, Bag_1 = 1, Bag_2 = 2,
    Bag_3 = 3, Bag_4 = 4, ReagentBag = 5, CharacterBankTab_1 = 6, CharacterBankTab_2 = 7, CharacterBankTab_3 = 8,
    CharacterBankTab_4 = 9, CharacterBankTab_5 = 10, CharacterBankTab_6 = 11, AccountBankTab_1 = 12,
    AccountBankTab_2 = 13, AccountBankTab_3 = 14, AccountBankTab_4 = 15, AccountBankTab_5 = 16 },
  classic_era = { Accountbanktab = -5, Bankbag = -4, Reagentbank = -3, Keyring = -2, Bank = -1, Backpack = 0,
    Bag_1 = 1, Bag_2 = 2, Bag_3 = 3, Bag_4 = 4, ReagentBag = 5, BankBag_1 = 6, BankBag_2 = 7, BankBag_3 = 8,
    BankBag_4 = 9, BankBag_5 = 10, BankBag_6 = 11, BankBag_7 = 12, AccountBankTab_1 = 13, AccountBankTab_2 = 14,
    AccountBankTab_3 = 15, AccountBankTab_4 = 16, AccountBankTab_5 = 17 },
}

return function(game, api, world)
  local forever = game.facts.bank == "tabs"

  function game.link(istr)
    local id = tonumber(istr:match("^(%d+)"))
    local item = world.items[id] or { name = "Item " .. id, quality = 1 }
    return ("|c%s|Hitem:%s|h[%s]|h|r"):format(QUALITY_COLOURS[item.quality or 1], istr, item.name)
  end

  -- Takes an item id, link or name; nothing while the item is not in the client's cache.
  api["C_Item.GetItemInfo"] = function(thing)
    local id = type(thing) == "number" and thing or tonumber(tostring(thing):match("item:(%d+)"))
    local item = id and world.items[id]
    if not item or item.uncached then return nil end
    return item.name, game.link(tostring(id)), item.quality, item.level, 1, "Armor", "Misc", 1,
      item.equipLoc or "", 134400, 1000, 4, 1, 1, 0, nil, false, ""
  end
  function api.GetInventoryItemLink(unit, slot)
    local istr = unit == "player" and world.gear[slot]
    return istr and game.link(istr) or nil
  end
  function api.GetAverageItemLevel() return world.avgItemLevel, world.equippedItemLevel end
  function api.ShowingHelm() return world.showHelm end
  function api.ShowingCloak() return world.showCloak end

  api.NUM_BAG_SLOTS, api.BACKPACK_CONTAINER = 4, 0
  api.NUM_BANKBAGSLOTS, api.BANK_CONTAINER, api.KEYRING_CONTAINER = 6, -1, -2
  api["Enum.BagIndex"] = BAG_INDEX[game.client]

  -- Bag id -> container, bank containers included by the client's numbering.
  local function bankIds()
    local ids = {}
    for i = 1, #world.bank do
      if forever then
        ids[i] = BAG_INDEX.forever.CharacterBankTab_1 + i - 1
      else
        ids[i] = i == 1 and -1 or 4 + i - 1
      end
    end
    return ids
  end
  game.bank_ids = bankIds
  local function bag(id)
    for i, bankId in ipairs(bankIds()) do
      if bankId == id then return world.bankOpen and world.bank[i] or nil end
    end
    return world.bags[id]
  end
  local function slot(id, s)
    local b = bag(id)
    return b and b.slots[s]
  end
  api["C_Container.GetContainerNumSlots"] = function(id)
    local b = bag(id)
    return b and b.size or 0
  end
  api["C_Container.GetContainerItemInfo"] = function(id, s)
    local it = slot(id, s)
    if not it then return nil end
    return { stackCount = it.count, hyperlink = game.link(it.istr), itemID = tonumber(it.istr:match("^%d+")),
      iconFileID = 134400, isLocked = false, quality = 1 }
  end

  api.ATTACHMENTS_MAX_RECEIVE = 12
  local function mail(i) return world.mailOpen and world.mail[i] or nil end
  function api.GetInboxNumItems()
    if not world.mailOpen then return 0, 0 end
    return #world.mail, #world.mail
  end
  function api.GetInboxHeaderInfo(i)
    local m = mail(i)
    if not m then return nil end
    return nil, nil, m.sender, m.subject, m.money, m.cod, m.daysLeft, #m.items > 0 and #m.items or nil,
      false, false, false, false, false
  end
  function api.GetInboxItemLink(i, a)
    local m = mail(i)
    local it = m and m.items[a]
    return it and game.link(it.istr) or nil
  end
  function api.GetInboxItem(i, a)
    local m = mail(i)
    local it = m and m.items[a]
    if not it then return nil end
    local id = tonumber(it.istr:match("^%d+"))
    return (world.items[id] or {}).name, id, 134400, it.count, 1, true
  end
  function api.CheckInbox() end
end

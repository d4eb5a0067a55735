-- The scripted evening: a level 59 mage of the guild Ember Court logs in, dings 60, spends
-- the talent point, visits bank, mailbox, guild bank and barber, joins a Molten Core raid,
-- kills Lucifron, wipes on Magmadar and kills it on the next pull, loots, and logs out.
-- The player forgot /combatlog; in the first fight they type /lk options.
-- Session.world(client) is the game's data as that client has it; Session.play() drives the
-- game and returns the facts the checks compare the saved data with; Session.evening() plays
-- it all on one client ("forever" unless told).
local Wow = require("wow")
local Client = require("client")

local Session = {}

local function istr(id, trailing)
  return tostring(id) .. (trailing or "::::::::::")
end

function Session.world(client)
  local forever = (client or "forever") == "forever"
  local player = {
    name = "Lyrandel", realm = "Dragon's Call", className = "Mage", class = "MAGE", classId = 8,
    raceName = "Undead", race = "Scourge", raceId = 5, faction = "Horde", sex = 3, level = 59,
    xp = 150000, xpMax = 209800, rested = 12000, money = 1234567, subgroup = 1, assignedRole = "DAMAGER",
    guild = { name = "Ember Court", rank = "Officer", rankIndex = 1 },
  }
  local world = {
    epoch = 1767261600, -- 2026-01-01 10:00:00 UTC
    serverOffset = -7,  -- the server's clock is 7 seconds behind this PC's
    build = { version = "1.60.1", build = "70938", date = "Dec 1 2025", interface = 16001, project = 18 },
    player = player,
    zone = "Orgrimmar",
    xpTable = { [60] = 0 },
    played = { total = 1036800, levelStart = 1016800 },
    items = {
      [16914] = { name = "Netherwind Crown", quality = 4, level = 76, equipLoc = "INVTYPE_HEAD" },
      [18814] = { name = "Choker of the Fire Lord", quality = 4, level = 83, equipLoc = "INVTYPE_NECK" },
      [16917] = { name = "Netherwind Mantle", quality = 4, level = 76, equipLoc = "INVTYPE_SHOULDER" },
      [4334] = { name = "Formal White Shirt", quality = 1, level = 20, equipLoc = "INVTYPE_BODY" },
      [16916] = { name = "Netherwind Robes", quality = 4, level = 76, equipLoc = "INVTYPE_CHEST" },
      [16818] = { name = "Netherwind Belt", quality = 4, level = 66, equipLoc = "INVTYPE_WAIST" },
      [16915] = { name = "Netherwind Pants", quality = 4, level = 76, equipLoc = "INVTYPE_LEGS" },
      [16912] = { name = "Netherwind Boots", quality = 4, level = 76, equipLoc = "INVTYPE_FEET" },
      [16918] = { name = "Netherwind Bindings", quality = 4, level = 66, equipLoc = "INVTYPE_WRIST" },
      [16913] = { name = "Netherwind Gloves", quality = 4, level = 76, equipLoc = "INVTYPE_HAND" },
      [19147] = { name = "Ring of Spell Power", quality = 4, level = 66, equipLoc = "INVTYPE_FINGER" },
      [19403] = { name = "Band of Forced Concentration", quality = 4, level = 77, equipLoc = "INVTYPE_FINGER" },
      [19379] = { name = "Neltharion's Tear", quality = 4, level = 83, equipLoc = "INVTYPE_TRINKET" },
      [18820] = { name = "Talisman of Ephemeral Power", quality = 4, level = 66, equipLoc = "INVTYPE_TRINKET" },
      [17078] = { name = "Sapphiron Drape", quality = 4, level = 74, equipLoc = "INVTYPE_CLOAK" },
      [17103] = { name = "Azuresong Mageblade", quality = 4, level = 71, equipLoc = "INVTYPE_WEAPONMAINHAND" },
      [19311] = { name = "Tome of Fiery Arcana", quality = 4, level = 71, equipLoc = "INVTYPE_HOLDABLE" },
      [19108] = { name = "Wand of Biting Cold", quality = 3, level = 62, equipLoc = "INVTYPE_RANGED" },
      [13444] = { name = "Major Mana Potion", quality = 1, level = 59 },
      [13512] = { name = "Flask of Supreme Power", quality = 1, level = 60 },
      [6948] = { name = "Hearthstone", quality = 1, level = 1 },
      [14047] = { name = "Runecloth", quality = 1, level = 50 },
      [12360] = { name = "Arcanite Bar", quality = 2, level = 55 },
      [12811] = { name = "Righteous Orb", quality = 2, level = 60 },
      [9179] = { name = "Elixir of Greater Intellect", quality = 1, level = 47 },
      [18562] = { name = "Elementium Ore", quality = 4, level = 60 },
      [19019] = { name = "Thunderfury, Blessed Blade of the Windseeker", quality = 5, level = 80 },
      [17109] = { name = "Choker of Enlightenment", quality = 4, level = 66 },
      [16796] = { name = "Arcanist Leggings", quality = 4, level = 66 },
      [17011] = { name = "Lava Core", quality = 4, level = 60 },
      [2589] = { name = "Linen Cloth", quality = 1, level = 5 },
    },
    gear = {
      [1] = istr(16914, ":2545:::::::60:::::"), [2] = istr(18814), [3] = istr(16917, ":2606::::::::::"),
      [4] = istr(4334), [5] = istr(16916, ":1891::::::::::"), [6] = istr(16818), [7] = istr(16915, ":2544"),
      [8] = istr(16912), [9] = istr(16918, ":2650"), [10] = istr(16913, ":2617"), [11] = istr(19147),
      [12] = istr(19403), [13] = istr(19379), [14] = istr(18820), [15] = istr(17078), [16] = istr(17103, ":2504"),
      [17] = istr(19311), [18] = istr(19108),
    },
    avgItemLevel = 71.5625, equippedItemLevel = 71.5625,
    showHelm = true, showCloak = false,
    appearance = {
      [1] = { source = 41001, visual = 9101 },
      [5] = { source = 41005, visual = 9105, appliedSource = 52005, appliedVisual = 9905 },
      [15] = { source = 41015, visual = 9115, hidden = true },
    },
    customisations = {
      { name = "Skin", options = { { id = 11, name = "Skin Color", currentChoiceIndex = 2, choices = {
        { id = 111, name = "Pale", swatchColor1 = { r = 0.9, g = 0.8, b = 0.7 } },
        { id = 112, name = "Ashen", swatchColor1 = { r = 0.5, g = 0.5, b = 0.55 } } } } } },
      { name = "Face", options = { { id = 12, name = "Face", currentChoiceIndex = 1, choices = {
        { id = 121, name = "Gaunt" } } } } },
    },
    bags = {
      [0] = { size = 16, slots = { [1] = { istr = istr(13444), count = 5 }, [2] = { istr = istr(6948), count = 1 },
        [3] = { istr = istr(14047), count = 20 } } },
      [1] = { size = 18, slots = { [4] = { istr = istr(12360), count = 2 } } },
      -- WoW: Forever's reagent bag; on Classic Era 5 is a bank bag.
      [5] = forever and { size = 16, slots = { [1] = { istr = istr(14047), count = 40 } } } or nil,
    },
    -- The bank's containers in order: the bank and a bank bag (Classic Era: -1 and 5), or
    -- the first two bank tabs (WoW: Forever: 6 and 7).
    bank = {
      { size = 24, slots = { [1] = { istr = istr(12811), count = 3 } } },
      { size = 16, slots = { [2] = { istr = istr(9179), count = 10 } } },
    },
    mail = {
      { sender = "Grommash", subject = "Flasks for tonight", money = 0, cod = 0, daysLeft = 2.7361111,
        items = { { istr = istr(13512), count = 2 } } },
      { sender = "Horde Auction House", subject = "Auction successful: Runecloth (20)", money = 45000, cod = 0,
        daysLeft = 29.5, items = {} },
    },
    guildBank = {
      money = 98765432, loaded = {}, logLoaded = {},
      tabs = {
        { name = "Consumables", icon = 134830, viewable = true,
          items = { [1] = { istr = istr(13444), count = 20 }, [2] = { istr = istr(13512), count = 5 } },
          log = { { kind = "deposit", who = "Grommash", istr = istr(13444), count = 20, ago = { 0, 0, 1, 3 } },
            { kind = "withdraw", who = "Lyrandel", istr = istr(13512), count = 1, ago = { 0, 0, 0, 2 } } } },
        { name = "Officers", icon = 133784, viewable = true,
          items = { [5] = { istr = istr(18562), count = 1 } },
          log = { { kind = "move", who = "Grommash", istr = istr(18562), count = 1, tab1 = 1, tab2 = 2, ago = { 0, 1, 2, 0 } } } },
        { name = "Raid Leader", icon = 134400, viewable = false,
          items = { [1] = { istr = istr(19019), count = 1 } }, log = {} },
      },
      moneyLog = { { kind = "deposit", who = "Grommash", amount = 500000, ago = { 0, 0, 2, 0 } },
        { kind = "repair", who = "Thrall", amount = 12345, ago = { 0, 0, 0, 5 } } },
    },
    roster = {
      { name = "Lyrandel-Dragon'sCall", rank = "Officer", rankIndex = 1, level = 59, className = "Mage", class = "MAGE", online = true },
      { name = "Grommash-Dragon'sCall", rank = "Guild Master", rankIndex = 0, level = 60, className = "Warrior", class = "WARRIOR", online = true },
      { name = "Thrall-Dragon'sCall", rank = "Core | Raider", rankIndex = 2, level = 60, className = "Shaman", class = "SHAMAN", online = false },
    },
    talents = {
      active = 1,
      treeID = 790, -- the class's trait tree on WoW: Forever
      tabs = {
        { id = 81, name = "Arcane", talents = {
          { name = "Arcane Subtlety", tier = 1, column = 1, maxRank = 2, id = 74 },
          { name = "Arcane Focus", tier = 1, column = 2, maxRank = 5, id = 76 },
          { name = "Improved Arcane Missiles", tier = 1, column = 3, maxRank = 5, id = 80 },
          { name = "Arcane Concentration", tier = 2, column = 2, maxRank = 5, id = 75 },
          { name = "Arcane Meditation", tier = 3, column = 2, maxRank = 3, id = 1142 },
          { name = "Arcane Mind", tier = 4, column = 2, maxRank = 5, id = 77 },
          { name = "Arcane Power", tier = 7, column = 2, maxRank = 1, id = 87 } } },
        { id = 41, name = "Fire", talents = {
          { name = "Improved Fireball", tier = 1, column = 2, maxRank = 5, id = 26 },
          { name = "Impact", tier = 1, column = 3, maxRank = 5, id = 34 },
          { name = "Ignite", tier = 2, column = 1, maxRank = 5, id = 33 },
          { name = "Flame Throwing", tier = 2, column = 2, maxRank = 2, id = 32 },
          { name = "Improved Fire Blast", tier = 2, column = 3, maxRank = 3, id = 27 },
          { name = "Incinerate", tier = 3, column = 1, maxRank = 2, id = 1141 },
          { name = "Improved Flamestrike", tier = 3, column = 2, maxRank = 3, id = 29 },
          { name = "Pyroblast", tier = 3, column = 3, maxRank = 1, id = 31 },
          { name = "Burning Soul", tier = 4, column = 1, maxRank = 2, id = 23 },
          { name = "Improved Scorch", tier = 4, column = 2, maxRank = 3, id = 30 },
          { name = "Master of Elements", tier = 5, column = 1, maxRank = 3, id = 1639 },
          { name = "Critical Mass", tier = 5, column = 3, maxRank = 3, id = 24 },
          { name = "Blast Wave", tier = 6, column = 2, maxRank = 1, id = 25 },
          { name = "Fire Power", tier = 6, column = 3, maxRank = 5, id = 35 },
          { name = "Combustion", tier = 7, column = 2, maxRank = 1, id = 36 } } },
        { id = 61, name = "Frost", talents = {
          { name = "Frost Warding", tier = 1, column = 1, maxRank = 2, id = 70 },
          { name = "Improved Frostbolt", tier = 1, column = 2, maxRank = 5, id = 37 },
          { name = "Elemental Precision", tier = 1, column = 3, maxRank = 3, id = 1649 },
          { name = "Ice Shards", tier = 2, column = 1, maxRank = 5, id = 73 },
          { name = "Frostbite", tier = 2, column = 2, maxRank = 3, id = 38 } } },
      },
      groups = {
        -- Fire: 10 in Arcane, 40 in Fire; Impact has 4 of 5.
        { unspent = 0, ranks = { { 2, 3, 0, 5 }, { 5, 4, 5, 2, 0, 2, 3, 1, 2, 3, 3, 3, 1, 5, 1 }, {} } },
        -- Frost and Arcane, with points left.
        { unspent = 6, ranks = { { 2, 5, 5, 5, 3, 5, 1 }, {}, { 2, 5, 3, 5, 3 } } },
      },
    },
    skills = {
      { name = "Professions", header = true }, { name = "Tailoring", rank = 300, max = 300 },
      { name = "Enchanting", rank = 285, max = 300 },
      { name = "Secondary Skills", header = true }, { name = "First Aid", rank = 300, max = 300 },
      { name = "Cooking", rank = 150, max = 225 },
      { name = "Weapon Skills", header = true }, { name = "Staves", rank = 300, max = 300 },
    },
    professions = {
      { slot = "first", name = "Tailoring", rank = 300, max = 300 },
      { slot = "second", name = "Enchanting", rank = 285, max = 300 },
      { slot = "cooking", name = "Cooking", rank = 150, max = 225 },
      { slot = "firstAid", name = "First Aid", rank = 300, max = 300 },
    },
    questsDone = { [7848] = true, [6602] = true },
    auras = { { name = "Arcane Brilliance", spellId = 23028 }, { name = "Mark of the Wild", spellId = 9885 },
      { name = "Flask of Supreme Power", spellId = 17628, restricted = true }, { name = "Power Word: Fortitude", spellId = 10938 } },
    combatLogging = false,
    cvars = { advancedCombatLogging = "1" },
    meterSessions = {},
    inCombat = false,
  }
  world.raid = {
    raid = true,
    members = {
      player,
      { name = "Grommash", surname = "Hellscream", class = "WARRIOR", className = "Warrior", level = 60, subgroup = 1,
        assignedRole = "TANK", raidRole = "MAINTANK", guild = "Ember Court", raidRank = 2 },
      { name = "Thrall", surname = "Goel", class = "SHAMAN", className = "Shaman", level = 60, subgroup = 2,
        assignedRole = "HEALER", guild = "Ember Court" },
      -- From another realm on Classic Era; WoW: Forever's UnitName gives a surname instead.
      { name = "Jaina", realm = not forever and "Stormrage" or nil, surname = "Proudmoore", class = "MAGE", className = "Mage", level = 60, subgroup = 2,
        assignedRole = "DAMAGER", guild = "Tide Guard" },
    },
  }
  world.moltenCore = { name = "Molten Core", type = "raid", difficultyID = 9, difficultyName = "40 Player",
    maxPlayers = 40, instanceID = 409 }
  return world
end

-- One boss pull: combat, the encounter, the meter's numbers for it, the end of combat.
local function pull(game, facts, id, name, seconds, success, meter, during)
  local world = game.world
  world.inCombat = true
  game.fire("PLAYER_REGEN_DISABLED")
  local started = game.env.GetServerTime()
  game.fire("ENCOUNTER_START", id, name, 9, 40)
  if during then
    game.advance(1)
    during()
  end
  game.advance(seconds - (during and 1 or 0))
  local sessionID = #world.meterSessions + 1
  world.meterSessions[sessionID] = { sessionID = sessionID, name = name, durationSeconds = seconds, sources = meter }
  game.fire("ENCOUNTER_END", id, name, 9, 40, success and 1 or 0)
  if success and game.known_events.BOSS_KILL then
    game.fire("BOSS_KILL", id, name)
  end
  world.inCombat = false
  game.fire("PLAYER_REGEN_ENABLED")
  game.advance(3)
  facts.pulls[#facts.pulls + 1] = { id = id, name = name, serverStartedAt = started, success = success,
    seconds = seconds }
end

-- The meter's sources for one pull, by Enum.DamageMeterType (0 damage done, 2 healing done,
-- 7 damage taken), for the members of the world's raid named in damage, healing and deaths
-- (name to amount, name to the second of death). The meter names a member of another realm
-- "Name-Realm". A member who died carries the second of death in every list.
local function meter(world, damage, healing, deaths)
  local DAMAGE, HEALING, TAKEN = 0, 2, 7
  local sources = { [DAMAGE] = {}, [HEALING] = {}, [TAKEN] = {} }
  local icons = { Lyrandel = 135810, Grommash = 132347, Thrall = 136052, Jaina = 135846 }
  local function add(list, who, amount)
    for _, m in ipairs(world.raid.members) do
      if m.name == who then
        table.insert(sources[list], { name = (m ~= world.player and m.realm) and (m.name .. "-" .. m.realm) or m.name,
          guid = "Player-1-" .. m.name, classFilename = m.class, specIconID = icons[who], totalAmount = amount,
          isLocalPlayer = m == world.player, deathTimeSeconds = deaths[who] or 0 })
      end
    end
  end
  for who, amount in pairs(damage) do add(DAMAGE, who, amount) end
  -- The boss shows up in the meter too; it is no player.
  table.insert(sources[DAMAGE], { name = "Core Hound", classFilename = "", specIconID = 0, totalAmount = 1200 })
  for who, amount in pairs(healing) do add(HEALING, who, amount) end
  for who in pairs(deaths) do add(TAKEN, who, 15000) end
  return sources
end

-- Plays the evening. saved: files[addon] = { account = text, perChar = text } from the
-- last logout (nil entries for a first start). Returns the saved files and the facts.
function Session.play(game, addons, saved, opts)
  local world, env = game.world, game.env
  local facts = { pulls = {}, loot = {} }
  saved, opts = saved or {}, opts or {}
  for _, name in ipairs({ "LK-Stats", "LK-Speed" }) do
    local f = saved[name] or {}
    Client.load(game, addons .. "/" .. name, name, { saved = { f.account, f.perChar }, outOfDate = opts.outOfDate })
  end

  -- Log in and look around.
  facts.loginAt = game.now()
  game.fire("PLAYER_LOGIN")
  game.fire("PLAYER_ENTERING_WORLD", true, false)
  game.advance(10)

  -- Quest turn-ins and a fight, then the ding and the new talent point.
  for _ = 1, 3 do
    game.gain_xp(15000)
    game.advance(120)
  end
  world.inCombat = true
  game.fire("PLAYER_REGEN_DISABLED")
  game.advance(15)
  game.gain_xp(1200)
  world.inCombat = false
  game.fire("PLAYER_REGEN_ENABLED")
  game.advance(5)
  local box = env.LKSpeed.display
  facts.paceBeforeDing = { box.lines[1]:GetText(), box.lines[2]:GetText(), box.lines[3]:GetText() }
  facts.dingTotal = world.played.total
  facts.dingAt = game.env.GetServerTime()
  game.gain_xp(world.player.xpMax - world.player.xp + 300)
  game.advance(2)
  game.learn(2, 2) -- Impact, fifth rank
  game.advance(2)
  world.player.money = world.player.money + 250000
  game.fire("PLAYER_MONEY")

  -- Bank, mailbox, guild bank, barber.
  world.bankOpen = true
  game.fire("BANKFRAME_OPENED")
  game.advance(1)
  world.bank[1].slots[2] = { istr = "14047::::::::::", count = 20 }
  world.bags[0].slots[3] = nil
  game.fire("PLAYERBANKSLOTS_CHANGED", 2)
  game.fire("BAG_UPDATE", 0)
  game.advance(2)
  game.fire("BANKFRAME_CLOSED")
  world.bankOpen = false

  world.mailOpen = true
  game.fire("MAIL_SHOW")
  game.fire("MAIL_INBOX_UPDATE")
  game.advance(1)
  game.fire("MAIL_CLOSED")
  world.mailOpen = false

  if game.open_guild_bank() then
    game.advance(8)
    game.close_guild_bank()
  end

  if game.known_events.BARBER_SHOP_OPEN then
    world.barberOpen = true
    game.fire("BARBER_SHOP_OPEN")
    game.advance(1)
    world.barberOpen = false
  end

  -- The raid.
  world.group = world.raid
  game.fire("GROUP_ROSTER_UPDATE")
  game.advance(3)
  world.instance = world.moltenCore
  world.zone = "Molten Core"
  game.fire("PLAYER_ENTERING_WORLD", false, false)
  game.advance(30)
  facts.enteredAt = game.env.GetServerTime()

  pull(game, facts, 663, "Lucifron", 95.5, true,
    meter(world, { Lyrandel = 185000, Grommash = 90000, Jaina = 170000.5 }, { Thrall = 140000 }, {}),
    function()
      game.slash("/lk options")
      facts.optionsShownInCombat = game.settings[1] and game.settings[1].frame:IsShown()
    end)
  facts.optionsShownAfterCombat = game.settings[1] and game.settings[1].frame:IsShown()
  local function loot(text)
    facts.loot[#facts.loot + 1] = text
    game.fire("CHAT_MSG_LOOT", text, "", "", "", "")
  end
  loot(env.LOOT_ITEM:format("Thrall", game.link("17109::::::::::")))
  game.advance(60)
  pull(game, facts, 664, "Magmadar", 60.2, false,
    meter(world, { Lyrandel = 98000, Grommash = 41000 }, { Thrall = 77000 }, { Grommash = 58.4 }))
  game.advance(90)
  pull(game, facts, 664, "Magmadar", 130, true,
    meter(world, { Lyrandel = 251000, Grommash = 122000, Jaina = 240000 }, { Thrall = 190000 }, {}))
  loot(env.LOOT_ITEM_SELF:format(game.link("16796::::::::::")))
  loot(env.LOOT_ITEM_MULTIPLE:format("Grommash", game.link("17011::::::::::"), 2))
  loot(env.LOOT_ITEM:format("Thrall", game.link("2589::::::::::"))) -- common cloth: below the loot quality
  game.advance(10)

  facts.logoutAt = game.now()
  facts.serverLogoutAt = game.env.GetServerTime()
  return Client.logout(game), facts
end

-- Classic Era 1.15.9 as GetBuildInfo gives it (the build number is the stand-in's own).
Session.ERA_BUILD = { version = "1.15.9", build = "64000", date = "Dec 2 2025", interface = 11509, project = 2 }

-- A character that levelled with Swarmdrill before: its splits must stay.
Session.SWARMDRILL = [[
SwarmdrillDB = {
	["splits"] = {
		[57] = {
			["played"] = 21000,
			["total"] = 974000,
			["t"] = 1766900000,
		},
		[58] = {
			["played"] = 22800,
			["total"] = 996800,
			["t"] = 1767000000,
		},
	},
	["announce"] = true,
}
]]

-- The whole evening on one client ("forever" or "classic_era"), for a character with
-- Swarmdrill history. A client LK-Stats does not declare loads it all the same, as the game
-- does with "Load out of date AddOns" ticked. Returns the game, the saved files and the facts.
function Session.evening(addons, client)
  client = client or "forever"
  local world = Session.world(client)
  if client ~= "forever" then world.build = Session.ERA_BUILD end
  local game = Wow.new(world, client)
  local files, facts = Session.play(game, addons, { ["LK-Speed"] = { perChar = Session.SWARMDRILL } },
    { outOfDate = client ~= "forever" })
  return game, files, facts
end

return Session

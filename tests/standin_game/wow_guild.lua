-- The stand-in's guild: the guild bank (tab contents and logs arrive only after the addon
-- asks for them, a moment later, as in the game) and the guild roster. The guild bank window
-- is announced through the interaction manager (Enum.PlayerInteractionType.GuildBanker, 10),
-- as Blizzard_GuildBankUI registers for it.
local GUILD_BANKER = 10

return function(game, api, world)
  api.MAX_GUILDBANK_TABS = 8
  local function gb() return world.guildBank end
  function api.GetNumGuildBankTabs() return #gb().tabs end
  function api.GetGuildBankTabInfo(tab)
    local t = gb().tabs[tab]
    if not t then return nil end
    return t.name, t.icon, t.viewable, true, 0, 0
  end
  function api.GetCurrentGuildBankTab() return 1 end
  function api.GetGuildBankMoney() return gb().money end
  function api.QueryGuildBankTab(tab)
    game.count("QueryGuildBankTab")
    game.after(0.2, function()
      gb().loaded[tab] = true
      game.fire("GUILDBANKBAGSLOTS_CHANGED")
    end)
    game.after(0.25, function() game.fire("GUILDBANKBAGSLOTS_CHANGED") end)
  end
  function api.QueryGuildBankLog(tab)
    game.count("QueryGuildBankLog")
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
  function api.GetGuildBankItemLink(tab, s)
    local it = tabItem(tab, s)
    return it and game.link(it.istr) or nil
  end
  function api.GetGuildBankItemInfo(tab, s)
    local it = tabItem(tab, s)
    if not it then return nil, 0, false end
    return 134400, it.count, false, false, 1
  end
  function api.GetNumGuildBankTransactions(tab)
    local t = gb().tabs[tab]
    return (t and gb().logLoaded[tab]) and #t.log or 0
  end
  function api.GetGuildBankTransaction(tab, i)
    local r = gb().tabs[tab].log[i]
    return r.kind, r.who, r.istr and game.link(r.istr), r.count, r.tab1, r.tab2, r.ago[1], r.ago[2], r.ago[3], r.ago[4]
  end
  function api.GetNumGuildBankMoneyTransactions()
    return gb().logLoaded[api.MAX_GUILDBANK_TABS + 1] and #gb().moneyLog or 0
  end
  function api.GetGuildBankMoneyTransaction(i)
    local r = gb().moneyLog[i]
    return r.kind, r.who, r.amount, r.ago[1], r.ago[2], r.ago[3], r.ago[4]
  end

  local function guildRoster()
    game.count("GuildRoster")
    game.after(0.5, function() game.fire("GUILD_ROSTER_UPDATE", false) end)
  end
  api["C_GuildInfo.GuildRoster"] = guildRoster
  function api.GetNumGuildMembers()
    local online = 0
    for _, m in ipairs(world.roster) do if m.online then online = online + 1 end end
    return #world.roster, online, online
  end
  function api.GetGuildRosterInfo(i)
    local m = world.roster[i]
    if not m then return nil end
    return m.name, m.rank, m.rankIndex, m.level, m.className, "Orgrimmar", "", "", m.online
  end
  -- Class file names to the names the game shows (female names where the language has them).
  local CLASSES = { MAGE = "Mage", WARRIOR = "Warrior", SHAMAN = "Shaman", PRIEST = "Priest", ROGUE = "Rogue",
    DRUID = "Druid", HUNTER = "Hunter", WARLOCK = "Warlock", PALADIN = "Paladin" }
  api.LOCALIZED_CLASS_NAMES_MALE = CLASSES
  api.LOCALIZED_CLASS_NAMES_FEMALE = CLASSES

  api["Enum.PlayerInteractionType"] = { GuildBanker = GUILD_BANKER }

  -- Opens the guild bank window; false on a client without a guild bank.
  function game.open_guild_bank()
    if not game.env.GetNumGuildBankTabs then return false end
    world.guildBankOpen = true
    game.fire("PLAYER_INTERACTION_MANAGER_FRAME_SHOW", GUILD_BANKER)
    return true
  end
  function game.close_guild_bank()
    world.guildBankOpen = false
    game.fire("PLAYER_INTERACTION_MANAGER_FRAME_HIDE", GUILD_BANKER)
    world.guildBank.loaded, world.guildBank.logLoaded = {}, {}
  end
end

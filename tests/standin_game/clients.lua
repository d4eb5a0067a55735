-- What each game client offers the addons, entry by entry, with where it is documented.
-- The stand-in (wow.lua and the wow_*.lua areas) builds a client from one of these tables:
-- a function or constant the table does not name is absent (nil) in that client, and an
-- event it does not name cannot be registered.
--
-- Sources, as published in the game's own UI source:
--   [retail]  Interface/AddOns of the retail 12.0.5 client (WOW-66330, the BlizzardInterfaceCode
--             mirror), the engine WoW: Forever runs; "doc:" names a file of
--             Blizzard_APIDocumentationGenerated, "ui:" a Blizzard UI file that calls it.
--   [camelot] Gethe/wow-ui-source, the files under */Camelot/ (the WoW: Forever UI, 1.60.x),
--             which override the retail UI for that client.
--   [era]     Gethe/wow-ui-source branch classic_era, 1.15.4 (56857); "doc:" and "ui:" as above.
--   [era 1.15.9] what the Classic Era 1.15.9 interface code (the client LK-Speed's .toc
--             names, 11509/11508) declares beyond 1.15.4, as reported from that tree; the
--             published mirror named above stops at 1.15.4, so these are not line-checked.
--   [strings] Ketho/BlizzardInterfaceResources, Resources/GlobalStrings/enUS.lua of the
--             branch named (mainline, vanilla): the client's own string table.
-- Everything else (what a value looks like in combat, what UnitName's second return holds) is
-- named in `facts` with its source.
local Clients = {}

-- Events both clients declare in the same documentation file of their
-- Blizzard_APIDocumentationGenerated ([retail] and [era] doc:...).
local SHARED_EVENTS = {
  ADDON_LOADED = "AddOnsDocumentation.lua", PLAYER_LOGIN = "SystemDocumentation.lua",
  PLAYER_LOGOUT = "SystemDocumentation.lua", PLAYER_ENTERING_WORLD = "SystemDocumentation.lua",
  TIME_PLAYED_MSG = "SystemDocumentation.lua", ZONE_CHANGED_NEW_AREA = "MapDocumentation.lua",
  PLAYER_LEVEL_UP = "UnitDocumentation.lua", PLAYER_XP_UPDATE = "UnitDocumentation.lua",
  PLAYER_REGEN_DISABLED = "UnitDocumentation.lua", PLAYER_REGEN_ENABLED = "UnitDocumentation.lua",
  PLAYER_MONEY = "CurrencyInfoDocumentation.lua",
  PLAYER_EQUIPMENT_CHANGED = "PaperDollInfoDocumentation.lua",
  CHARACTER_POINTS_CHANGED = "PaperDollInfoDocumentation.lua",
  PLAYER_GUILD_UPDATE = "GuildInfoDocumentation.lua", GUILD_ROSTER_UPDATE = "GuildInfoDocumentation.lua",
  SKILL_LINES_CHANGED = "SkillInfoDocumentation.lua", QUEST_TURNED_IN = "QuestLogDocumentation.lua",
  BAG_UPDATE = "ContainerDocumentation.lua", BANKFRAME_OPENED = "BankDocumentation.lua",
  BANKFRAME_CLOSED = "BankDocumentation.lua", PLAYERBANKSLOTS_CHANGED = "BankDocumentation.lua",
  MAIL_SHOW = "MailInfoDocumentation.lua", MAIL_INBOX_UPDATE = "MailInfoDocumentation.lua",
  MAIL_CLOSED = "MailInfoDocumentation.lua",
  PLAYER_INTERACTION_MANAGER_FRAME_SHOW = "PlayerInteractionManagerDocumentation.lua",
  PLAYER_INTERACTION_MANAGER_FRAME_HIDE = "PlayerInteractionManagerDocumentation.lua",
  GROUP_ROSTER_UPDATE = "PartyInfoDocumentation.lua", ENCOUNTER_START = "EncounterInfoDocumentation.lua",
  ENCOUNTER_END = "EncounterInfoDocumentation.lua", CHAT_MSG_LOOT = "ChatInfoDocumentation.lua",
}

-- The shared events and a client's own.
local function with(shared, own)
  local all = {}
  for k, v in pairs(shared) do all[k] = v end
  for k, v in pairs(own) do all[k] = v end
  return all
end

Clients.forever = {
  name = "WoW: Forever",
  api = {
    -- Client, time, addons, chat
    GetBuildInfo = "[retail] doc:BuildDocumentation.lua",
    WOW_PROJECT_ID = "[retail] ui:Blizzard_BNet/Mainline/BNet.lua:10 (WOW_PROJECT_ID or WOW_PROJECT_MAINLINE)",
    GetTime = "[retail] doc:SystemTimeDocumentation.lua",
    GetServerTime = "[retail] doc:SystemTimeDocumentation.lua",
    geterrorhandler = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/RestrictedInfrastructure.lua",
    CreateFrame = "[retail] ui:Blizzard_ChatFrame/Shared/TextToSpeechFrame.lua",
    UIParent = "[retail] ui:Blizzard_ChatFrame/Shared/VoiceChatTranscriptionButton.lua",
    DEFAULT_CHAT_FRAME = "[retail] ui:Blizzard_ChatFrame/Shared/VoiceChatTranscriptionFrame.lua",
    SlashCmdList = "[retail] ui:Blizzard_ChatFrame/Shared/ClassTalentHelper.lua",
    UNKNOWNOBJECT = "[retail] ui:Blizzard_UIPanels_Game/Shared/SocialQueue.lua",
    -- The /played answer goes through ChatFrameUtil (Mainline/ChatFrameOverrides.lua:186);
    -- the old global is only a deprecation fallback (Blizzard_DeprecatedChatInfo).
    ChatFrameUtil = "[retail] ui:Blizzard_ChatFrameBase/Shared/ChatFrameUtil.lua:184 DisplayTimePlayed",
    ["C_AddOns.GetAddOnMetadata"] = "[retail] doc:AddOnsDocumentation.lua",
    ["Settings.RegisterCanvasLayoutCategory"] = "[retail] ui:Blizzard_Settings_Shared/Blizzard_ImplementationReadme.lua",
    ["Settings.RegisterAddOnCategory"] = "[retail] ui:Blizzard_Settings_Shared/Blizzard_ImplementationReadme.lua",
    -- Calls C_SettingsUtil.OpenSettingsPanel (Blizzard_Settings_Shared/Blizzard_Settings.lua:143),
    -- which is restricted (doc:SettingsUtilDocumentation.lua HasRestrictions): blocked in combat.
    ["Settings.OpenToCategory"] = "[retail] ui:Blizzard_Settings_Shared/Blizzard_Settings.lua:143",
    issecretvalue = "[retail] doc:FrameScriptDocumentation.lua",
    GetCVar = "[retail] ui:Blizzard_ChatFrame/Shared/TextToSpeechCommands.lua",
    -- LoggingCombat() tells, LoggingCombat(on) switches: the /combatlog command does both.
    LoggingCombat = "[retail] ui:Blizzard_ChatFrameBase/Shared/SlashCommands.lua:850",

    -- The player and other units
    UnitName = "[retail] doc:UnitDocumentation.lua",
    UnitExists = "[retail] doc:UnitDocumentation.lua",
    UnitClass = "[retail] doc:UnitDocumentation.lua",
    UnitRace = "[retail] doc:UnitDocumentation.lua",
    UnitLevel = "[retail] doc:UnitDocumentation.lua",
    UnitSex = "[retail] doc:UnitDocumentation.lua",
    UnitFactionGroup = "[retail] doc:UnitDocumentation.lua",
    UnitGUID = "[retail] doc:UnitDocumentation.lua",
    UnitXP = "[retail] doc:UnitDocumentation.lua",
    UnitXPMax = "[retail] doc:UnitDocumentation.lua",
    UnitAffectingCombat = "[retail] doc:UnitDocumentation.lua",
    UnitGroupRolesAssigned = "[retail] doc:UnitDocumentation.lua",
    InCombatLockdown = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/RestrictedInfrastructure.lua",
    GetXPExhaustion = "[retail] doc:PlayerScriptDocumentation.lua",
    GetMaxPlayerLevel = "[retail] doc:PlayerScriptDocumentation.lua",
    GetMoney = "[retail] doc:PlayerScriptDocumentation.lua",
    GetNormalizedRealmName = "[retail] doc:PlayerScriptDocumentation.lua",
    GetRealmName = "[retail] doc:ConnectionDocumentation.lua",
    RequestTimePlayed = "[retail] doc:PlayerScriptDocumentation.lua",
    IsInGuild = "[retail] doc:PlayerScriptDocumentation.lua",
    GetGuildInfo = "[retail] ui:Blizzard_UnitPopupShared/UnitPopupSharedButtonMixins.lua",

    -- Items, gear, bags, bank, mail
    ["C_Item.GetItemInfo"] = "[retail] doc:ItemDocumentation.lua (the global GetItemInfo is only a "
      .. "deprecation fallback behind the CVar loadDeprecationFallbacks: Blizzard_DeprecatedItemScript)",
    GetInventoryItemLink = "[retail] ui:Blizzard_UIPanels_Game/Mainline/ContainerFrame.lua",
    GetAverageItemLevel = "[retail] ui:Blizzard_MicroMenu/Mainline/MainMenuBarMicroButtons.lua",
    ShowingHelm = "[retail] doc:PlayerScriptDocumentation.lua",
    ShowingCloak = "[retail] doc:PlayerScriptDocumentation.lua",
    BACKPACK_CONTAINER = "[retail] ui:Blizzard_CatalogShop/Blizzard_CatalogShop.lua",
    NUM_BAG_SLOTS = "[retail] ui:Blizzard_CatalogShop/Blizzard_CatalogShop.lua",
    -- Bank tabs 6 to 11 follow the reagent bag 5; Camelot/BankFrame.lua addresses them as
    -- Enum.BagIndex.CharacterBankTab_1 + n - 1. No BANK_CONTAINER, no NUM_BANKBAGSLOTS.
    ["Enum.BagIndex"] = "[retail] doc:BagIndexConstantsDocumentation.lua; [camelot] ui:Blizzard_UIPanels_Game/Camelot/BankFrame.lua",
    ["C_Container.GetContainerNumSlots"] = "[retail] doc:ContainerDocumentation.lua",
    ["C_Container.GetContainerItemInfo"] = "[retail] doc:ContainerDocumentation.lua (ContainerItemInfo table)",
    ATTACHMENTS_MAX_RECEIVE = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",
    GetInboxNumItems = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",
    GetInboxHeaderInfo = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",
    GetInboxItemLink = "[retail] ui:Blizzard_MailFrame/MailFrame.xml",
    GetInboxItem = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",
    CheckInbox = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",

    -- Guild bank and roster
    -- MAX_GUILDBANK_SLOTS_PER_TAB is a local of Blizzard_GuildBankUI.lua (line 1): no global.
    MAX_GUILDBANK_TABS = "[retail] ui:Blizzard_FrameXMLBase/Constants.lua:308",
    GetNumGuildBankTabs = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankTabInfo = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetCurrentGuildBankTab = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankMoney = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    QueryGuildBankTab = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    QueryGuildBankLog = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankItemLink = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankItemInfo = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetNumGuildBankTransactions = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankTransaction = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetNumGuildBankMoneyTransactions = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    GetGuildBankMoneyTransaction = "[retail] ui:Blizzard_GuildBankUI/Blizzard_GuildBankUI.lua",
    ["Enum.PlayerInteractionType"] = "[retail] doc:PlayerInteractionManagerConstantsDocumentation.lua (GuildBanker 10)",
    ["C_GuildInfo.GuildRoster"] = "[retail] doc:GuildInfoDocumentation.lua",
    GetNumGuildMembers = "[retail] ui:Blizzard_MailFrame/MailFrame.lua",
    -- No caller left in the 12.0.5 UI source; the nine returns fullName .. online as the 11.0.5
    -- Mainline/StaticPopup.lua:2699 (Gethe/wow-ui-source live) reads them. The class comes
    -- fifth, localized: the stand-in gives no more returns than a source shows.
    GetGuildRosterInfo = "[live 11.0.5] ui:Blizzard_StaticPopup_Frame/Mainline/StaticPopup.lua:2699",
    LOCALIZED_CLASS_NAMES_MALE = "[retail] ui:Blizzard_FrameXMLBase/Constants.lua:54",
    LOCALIZED_CLASS_NAMES_FEMALE = "[retail] ui:Blizzard_FrameXMLBase/Constants.lua:55",

    -- Talents: the trait system. One tree per class whose three groups are the classic trees;
    -- one combat config for each specialization group (Camelot ClassTalentsFrame: GetActiveTab, SetTab,
    -- RefreshTreeHeaders). No GetNumTalentTabs/GetTalentTabInfo/GetTalentInfo.
    ["C_SpecializationInfo.GetActiveSpecGroup"] = "[retail] doc:SpecializationInfoDocumentation.lua",
    ["C_SpecializationInfo.GetCombatConfigIDForSpecGroup"] = "[camelot] ui:Blizzard_PlayerSpells/Camelot/ClassTalents/Blizzard_ClassTalentsFrame.lua (SetTab, GetFallbackConfigID)",
    GetNumSpecGroups = "[camelot] ui:Blizzard_PlayerSpells/Camelot/ClassTalents/Blizzard_ClassTalentsFrame.lua (IsDualSpecUnlocked)",
    ["C_ClassTalents.GetActiveConfigID"] = "[retail] doc:ClassTalentsDocumentation.lua",
    ["C_Traits.GetConfigInfo"] = "[retail] doc:SharedTraitsDocumentation.lua (TraitConfigInfo.treeIDs)",
    ["C_Traits.GetTreeNodes"] = "[retail] doc:SharedTraitsDocumentation.lua (node ids, ascending)",
    ["C_Traits.GetNodeInfo"] = "[retail] doc:SharedTraitsDocumentation.lua (TraitNodeInfo: ID, posX, posY, ranksPurchased, activeRank, maxRanks, activeEntry, entryIDs, groupIDs)",
    ["C_Traits.GetEntryInfo"] = "[retail] doc:SharedTraitsDocumentation.lua (TraitEntryInfo.definitionID)",
    ["C_Traits.GetDefinitionInfo"] = "[retail] doc:SharedTraitsDocumentation.lua (TraitDefinitionInfo.spellID, overrideName)",
    ["C_Traits.GetTreeCurrencyInfo"] = "[retail] doc:SharedTraitsDocumentation.lua (TreeCurrencyInfo.quantity = unspent)",
    ["C_Traits.GetGroupDisplayInfoByTreeID"] = "[camelot] ui:Blizzard_PlayerSpells/Camelot/ClassTalents/Blizzard_ClassTalentsFrame.lua (RefreshTreeHeaders: groupID, displayName, icon)",
    ["C_Traits.GetGroupCurrencyInfo"] = "[camelot] ui:Blizzard_PlayerSpells/Camelot/ClassTalents/Blizzard_ClassTalentsFrame.lua (traitNodeGroupID, currencyInfos[1].spent)",
    ["C_Spell.GetSpellName"] = "[retail] doc:SpellDocumentation.lua",

    -- Professions and quests
    -- prof1, prof2, first aid, fishing, cooking: Forever's own professions book.
    GetProfessions = "[camelot] ui:Blizzard_ProfessionsBook/Camelot/Blizzard_ProfessionsBook.lua (Update)",
    GetProfessionInfo = "[retail] ui:Blizzard_ProfessionsBook/Blizzard_ProfessionsBook.lua",
    ["C_QuestLog.IsQuestFlaggedCompleted"] = "[retail] doc:QuestLogDocumentation.lua",

    -- Instances, group, encounters, auras, damage meter, loot texts
    IsInInstance = "[retail] doc:InstanceDocumentation.lua",
    GetInstanceInfo = "[retail] doc:InstanceDocumentation.lua",
    IsInRaid = "[retail] ui:Blizzard_ChatFrame/Shared/VoiceChatTranscriptionFrame.lua",
    IsInGroup = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/SecureGroupHeaders.lua",
    GetNumGroupMembers = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/SecureGroupHeaders.lua",
    GetNumSubgroupMembers = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/SecureGroupHeaders.lua",
    GetRaidRosterInfo = "[retail] ui:Blizzard_RestrictedAddOnEnvironment/SecureGroupHeaders.lua",
    -- SecretWhenUnitAuraRestricted: during a boss encounter the whole answer is secret (later
    -- builds are reported to raise instead: world.auraReadRaises).
    ["C_UnitAuras.GetAuraDataByIndex"] = "[retail] doc:UnitAuraDocumentation.lua:148 (AuraData; no UnitBuff)",
    ["C_DamageMeter.IsDamageMeterAvailable"] = "[retail] doc:DamageMeterDocumentation.lua",
    ["C_DamageMeter.GetAvailableCombatSessions"] = "[retail] doc:DamageMeterDocumentation.lua (sessionID, name, durationSeconds)",
    ["C_DamageMeter.GetCombatSessionFromID"] = "[retail] doc:DamageMeterDocumentation.lua (SecretWhenInCombat; combatSources: name, classFilename, specIconID, totalAmount, deathTimeSeconds, sourceGUID)",
    ["Enum.DamageMeterType"] = "[retail] doc:DamageMeterConstantsDocumentation.lua (0 DamageDone .. 8 AvoidableDamageTaken, 9 Deaths, 10 EnemyDamageTaken; Deaths also in 12.0.1 WOW-66337)",
    ["Enum.DamageMeterSessionType"] = "[retail] doc:DamageMeterConstantsDocumentation.lua",
    LOOT_ITEM = "[retail] ui:Blizzard_ChatFrame/Mainline/BattlegroundChatFilters.lua (GlobalStrings)",
    LOOT_ITEM_MULTIPLE = "[retail] ui:Blizzard_ChatFrame/Mainline/BattlegroundChatFilters.lua (GlobalStrings)",
    LOOT_ITEM_SELF = "[strings] mainline (not in the published Lua source; the client's string table)",
    LOOT_ITEM_SELF_MULTIPLE = "GlobalStrings (as LOOT_ITEM_SELF)",
    LOOT_ITEM_PUSHED_SELF = "GlobalStrings (as LOOT_ITEM_SELF)",
    LOOT_ITEM_PUSHED_SELF_MULTIPLE = "GlobalStrings (as LOOT_ITEM_SELF)",

    -- Looks
    -- GetTransmogLocation(slotDescriptor, transmogType, isSecondary): a lookup of the slots the
    -- game set up (TRANSMOG_SLOTS, key slotID * 100 + type * 10 + (isSecondary and 1 or 0)),
    -- nil for a slot that takes no transmog (neck, rings, trinkets).
    ["TransmogUtil.GetTransmogLocation"] = "[retail] ui:Blizzard_TransmogShared/Blizzard_TransmogShared.lua:192",
    ["Enum.TransmogType"] = "[retail] doc:TransmogSharedDocumentation.lua (Appearance 0, Illusion 1)",
    ["Enum.TransmogModification"] = "[retail] doc:TransmogSharedDocumentation.lua (Main 0, Secondary 1)",
    -- One TransmogSlotVisualInfo table (baseSourceID, baseVisualID, appliedSourceID,
    -- appliedVisualID, pendingSourceID, pendingVisualID, hasUndo, isHideVisual, itemSubclass),
    -- not the nine values of 11.x.
    ["C_Transmog.GetSlotVisualInfo"] = "[retail] doc:TransmogDocumentation.lua:87 and :303",
    ["C_BarberShop.GetAvailableCustomizations"] = "[retail] doc:BarberShopDocumentation.lua",
  },
  -- Events, each with the documentation file that declares it ([retail] doc:...): the shared
  -- ones and these.
  events = with(SHARED_EVENTS, {
    GUILDBANKFRAME_OPENED = "GuildBankDocumentation.lua",
    GUILDBANKFRAME_CLOSED = "GuildBankDocumentation.lua",
    GUILDBANKBAGSLOTS_CHANGED = "GuildBankDocumentation.lua",
    GUILDBANKLOG_UPDATE = "GuildBankDocumentation.lua",
    GUILDBANK_UPDATE_MONEY = "GuildBankDocumentation.lua", BOSS_KILL = "EncounterInfoDocumentation.lua",
    PLAYER_TALENT_UPDATE = "SpecializationInfoDocumentation.lua",
    ACTIVE_TALENT_GROUP_CHANGED = "SpecializationInfoDocumentation.lua",
    TRAIT_CONFIG_UPDATED = "SharedTraitsDocumentation.lua (configID)",
    TRAIT_TREE_CURRENCY_INFO_UPDATED = "SharedTraitsDocumentation.lua (treeID)",
    TRANSMOGRIFY_SUCCESS = "TransmogDocumentation.lua", BARBER_SHOP_OPEN = "BarberShopDocumentation.lua",
    BARBER_SHOP_APPEARANCE_APPLIED = "BarberShopDocumentation.lua",
    DAMAGE_METER_COMBAT_SESSION_UPDATED = "DamageMeterDocumentation.lua (type, sessionID)",
    -- COMBAT_LOG_EVENT_UNFILTERED is documented (CombatLogDocumentation.lua) but not raised for
    -- addons on this client: it is left out so an addon cannot rely on it.
  }),
  facts = {
    -- UnitName's second return is the character's surname, not a realm (issue notes for build
    -- 70009; not in the published source: to be confirmed in a real client).
    unitNameSecond = "surname",
    -- In combat inside an instance the names and GUIDs of other units are secret for addons
    -- (UnitDocumentation.lua: only UnitName and UnitGUID are SecretWhenUnitIdentityRestricted;
    -- UnitClass has no secret flag), and so is an aura's data where the aura is restricted;
    -- during a boss encounter every aura read is (UnitAuraDocumentation.lua
    -- SecretWhenUnitAuraRestricted). C_DamageMeter.GetCombatSessionFromID is SecretWhenInCombat.
    secretsInCombat = true,
    -- Restricted functions (HasRestrictions) are blocked in combat: the game shows
    -- ADDON_ACTION_BLOCKED and the call does nothing; the stand-in raises.
    restrictedInCombat = true,
    -- The talent window: Blizzard_PlayerSpells (load on demand), PlayerSpellsFrame.TalentsFrame
    -- ([retail] ui:Blizzard_PlayerSpells/Blizzard_PlayerSpellsFrame.xml; [camelot] overrides).
    talentUI = "Blizzard_PlayerSpells",
    -- Bank containers as Camelot/BankFrame.lua reads them.
    bank = "tabs",
  },
}

Clients.classic_era = {
  name = "Classic Era 1.15.9",
  api = {
    GetBuildInfo = "[era] ui:Blizzard_Settings_Shared/NewDefinitionsFramework.lua",
    WOW_PROJECT_ID = "[era] ui:Blizzard_UIPanels_Game/Classic/FriendsFrame_Shared.lua",
    GetTime = "[era] ui:Blizzard_ChatFrame/Shared/TextToSpeechFrame.lua",
    GetServerTime = "[era] ui:Blizzard_Communities/Classic/CommunitiesTicketManagerDialog.lua",
    geterrorhandler = "[era] ui:Blizzard_SharedXMLBase/ErrorUtil.lua",
    CreateFrame = "[era] ui:Blizzard_ChatFrame/Classic/ChatConfigFrame_Shared.lua",
    UIParent = "[era] ui:Blizzard_ChatFrame/Classic/ChatConfigFrame.xml",
    DEFAULT_CHAT_FRAME = "[era] ui:Blizzard_ChatFrame/Classic/BattlegroundChatFilters.lua",
    SlashCmdList = "[era] ui:Blizzard_ChatFrame/Classic/ChatConfigFrame_Shared.lua",
    UNKNOWNOBJECT = "[era] ui:Blizzard_FrameXML/Classic/LootHistory.lua:249; [strings] vanilla:15625 \"Unknown\"",
    ChatFrame_DisplayTimePlayed = "[era] ui:Blizzard_ChatFrameBase/Classic/ChatFrame.lua:4096",
    ["C_AddOns.GetAddOnMetadata"] = "[era] doc:AddOnsDocumentation.lua (no global GetAddOnMetadata)",
    ["Settings.RegisterCanvasLayoutCategory"] = "[era] ui:Blizzard_Settings_Shared/Blizzard_Settings.lua:157 (no InterfaceOptions_AddCategory)",
    ["Settings.RegisterAddOnCategory"] = "[era] ui:Blizzard_Settings_Shared/Blizzard_Settings.lua:129",
    ["Settings.OpenToCategory"] = "[era] ui:Blizzard_Settings_Shared/Blizzard_Settings.lua:139",
    issecretvalue = "[era 1.15.9]",
    GetCVar = "[era] ui:Blizzard_WowTokenUI/Blizzard_WowTokenUI.lua",
    LoggingCombat = "[era] ui:Blizzard_ChatFrameBase/Classic/ChatFrame.lua",

    UnitName = "[era] ui:Blizzard_ChatFrame/Classic/ChatConfigFrame_Shared.lua",
    UnitExists = "[era] ui:Blizzard_StaticPopup_Frame/Classic/StaticPopup.lua",
    UnitClass = "[era] doc:UnitDocumentation.lua",
    UnitRace = "[era] ui:Blizzard_Collections/Classic/Blizzard_MountCollection.lua",
    UnitLevel = "[era] doc:UnitDocumentation.lua",
    UnitSex = "[era] doc:UnitDocumentation.lua",
    UnitFactionGroup = "[era] ui:Blizzard_UnitPopupShared/UnitPopupSharedButtonMixins.lua",
    UnitGUID = "[era] ui:Blizzard_StaticPopup_Frame/Classic/StaticPopup.lua",
    UnitXP = "[era] ui:Blizzard_ActionBar/Classic/OverrideActionBar.lua",
    UnitXPMax = "[era] ui:Blizzard_ActionBar/Classic/OverrideActionBar.lua",
    UnitAffectingCombat = "[era] ui:Blizzard_StaticPopup_Frame/Classic/StaticPopup.lua",
    UnitGroupRolesAssigned = "[era] ui:Blizzard_UnitFrame/Classic/CompactUnitFrame.lua",
    InCombatLockdown = "[era] doc:RestrictedActionsDocumentation.lua",
    GetXPExhaustion = "[era] doc:PlayerScriptDocumentation.lua",
    GetMaxPlayerLevel = "[era] ui:Blizzard_Collections/Classic/Blizzard_HeirloomCollection.lua",
    GetMoney = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",
    GetNormalizedRealmName = "[era] doc:PlayerScriptDocumentation.lua",
    GetRealmName = "[era] doc:ConnectionDocumentation.lua",
    RequestTimePlayed = "[era] doc:PlayerScriptDocumentation.lua",
    IsInGuild = "[era] ui:Blizzard_Communities/GuildRewards.lua",
    GetGuildInfo = "[era] ui:Blizzard_UnitPopupShared/UnitPopupSharedButtonMixins.lua",

    ["C_Item.GetItemInfo"] = "[era] doc:ItemDocumentation.lua",
    GetInventoryItemLink = "[era] ui:Blizzard_CharacterFrame/Vanilla/PaperDollFrame.lua",
    ShowingHelm = "[era] doc:PlayerScriptDocumentation.lua",
    ShowingCloak = "[era] doc:PlayerScriptDocumentation.lua",
    BACKPACK_CONTAINER = "[era] ui:Blizzard_MainMenuBarBagButtons/Classic/MainMenuBarBagButtons.lua",
    BANK_CONTAINER = "[era] ui:Blizzard_UIPanels_Game/Vanilla/BankFrame.lua",
    NUM_BAG_SLOTS = "[era] ui:Blizzard_FrameXMLBase/Classic/Constants.lua:205",
    NUM_BANKBAGSLOTS = "[era] ui:Blizzard_FrameXMLBase/Classic/Constants.lua:207",
    KEYRING_CONTAINER = "[era] ui:Blizzard_FrameXMLBase/Classic/Constants.lua:203",
    -- The shared classic documentation numbers BankBag_1 as 6 after a ReagentBag 5, but the
    -- era bank frame (Vanilla/BankFrame.lua:245) reads bank bags NUM_BAG_SLOTS+1 to
    -- NUM_BAG_SLOTS+NUM_BANKBAGSLOTS: 5 to 10. The stand-in keeps both as published.
    ["Enum.BagIndex"] = "[era] doc:BagIndexConstantsDocumentation.lua",
    ["C_Container.GetContainerNumSlots"] = "[era] doc:ContainerDocumentation.lua (no global GetContainerNumSlots)",
    ["C_Container.GetContainerItemInfo"] = "[era] doc:ContainerDocumentation.lua",
    ATTACHMENTS_MAX_RECEIVE = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",
    GetInboxNumItems = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",
    GetInboxHeaderInfo = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",
    GetInboxItemLink = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.xml",
    GetInboxItem = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",
    CheckInbox = "[era] ui:Blizzard_UIPanels_Game/Classic/MailFrame.lua",

    ["C_GuildInfo.GuildRoster"] = "[era] doc:GuildInfoDocumentation.lua",
    GetNumGuildMembers = "[era] ui:Blizzard_UIPanels_Game/Vanilla/FriendsFrame.lua",
    GetGuildRosterInfo = "[era] ui:Blizzard_StaticPopup_Frame/Classic/StaticPopup.lua:2731 (nine returns)",
    LOCALIZED_CLASS_NAMES_MALE = "[era] ui:Blizzard_FrameXML/TBC/Constants.lua:82",
    LOCALIZED_CLASS_NAMES_FEMALE = "[era] ui:Blizzard_FrameXML/TBC/Constants.lua:83",
    ["Enum.PlayerInteractionType"] = "[era] doc:PlayerInteractionManagerConstantsDocumentation.lua",

    -- Talents: the id-first GetTalentTabInfo (Vanilla/TalentFrameBase.lua:46) and ten returns
    -- of GetTalentInfo (Vanilla/TalentFrameBase.lua:90), no talent id among them. In 1.15.9
    -- GetTalentInfo, GetTalentTabInfo and GetActiveTalentGroup are only deprecation fallbacks
    -- [era 1.15.9], there while the CVar loadDeprecationFallbacks is on (its default).
    GetNumTalentTabs = "[era] ui:Blizzard_TalentUI/Classic/Blizzard_TalentUI.lua:597",
    GetNumTalents = "[era] ui:Blizzard_FrameXML/Vanilla/TalentFrameBase.lua",
    GetTalentTabInfo = "[era] ui:Blizzard_FrameXML/Vanilla/TalentFrameBase.lua:46",
    GetTalentInfo = "[era] ui:Blizzard_FrameXML/Vanilla/TalentFrameBase.lua:90",
    GetActiveTalentGroup = "[era] ui:Blizzard_TalentUI/Classic/Blizzard_TalentUI.lua:264",
    GetNumTalentGroups = "[era] ui:Blizzard_TalentUI/Classic/Blizzard_TalentUI.lua:265",
    UnitCharacterPoints = "[era] ui:Blizzard_TrainerUI/Blizzard_TrainerUI.lua",

    GetNumSkillLines = "[era] ui:Blizzard_UIPanels_Game/Classic/SkillFrame.lua",
    GetSkillLineInfo = "[era] ui:Blizzard_UIPanels_Game/Classic/SkillFrame.lua",
    -- The skill list's header names are "Professions" and "Secondary Skills"; the strings
    -- differ by the colon: [strings] vanilla:15131 "Professions", :12310 "Secondary Skills:".
    TRADE_SKILLS = "[strings] vanilla:15131",
    SECONDARY_SKILLS = "[strings] vanilla:12310",
    ["C_QuestLog.IsQuestFlaggedCompleted"] = "[era] doc:QuestLogDocumentation.lua",

    IsInInstance = "[era] doc:InstanceDocumentation.lua",
    GetInstanceInfo = "[era] doc:InstanceDocumentation.lua",
    IsInRaid = "[era] ui:Blizzard_ChatFrame/Shared/VoiceChatTranscriptionFrame.lua",
    IsInGroup = "[era] ui:Blizzard_StaticPopup_Frame/Classic/StaticPopup.lua",
    GetNumGroupMembers = "[era] ui:Blizzard_UnitPopupShared/UnitPopupSharedButtonMixins.lua",
    GetNumSubgroupMembers = "[era] ui:Blizzard_FrameXML/SecureGroupHeaders.lua:264",
    GetRaidRosterInfo = "[era] ui:Blizzard_ChatFrameBase/Classic/ChatFrame.lua",
    ["C_UnitAuras.GetAuraDataByIndex"] = "[era] doc:UnitAuraDocumentation.lua",
    UnitBuff = "[era] ui:Blizzard_UnitFrameUtil/Classic/PartyMemberFrame.lua",
    -- The built-in damage meter [era 1.15.9]; its enumeration as the shared documentation has it.
    ["C_DamageMeter.IsDamageMeterAvailable"] = "[era 1.15.9]",
    ["C_DamageMeter.GetAvailableCombatSessions"] = "[era 1.15.9]",
    ["C_DamageMeter.GetCombatSessionFromID"] = "[era 1.15.9]",
    ["Enum.DamageMeterType"] = "[era 1.15.9] (as [retail] doc:DamageMeterConstantsDocumentation.lua)",
    ["Enum.DamageMeterSessionType"] = "[era 1.15.9]",
    LOOT_ITEM = "[era] ui:Blizzard_ChatFrame/Classic/BattlegroundChatFilters.lua (GlobalStrings)",
    LOOT_ITEM_MULTIPLE = "[era] ui:Blizzard_ChatFrame/Classic/BattlegroundChatFilters.lua (GlobalStrings)",
    LOOT_ITEM_SELF = "GlobalStrings (the client's string table)",
    LOOT_ITEM_SELF_MULTIPLE = "GlobalStrings",
    LOOT_ITEM_PUSHED_SELF = "GlobalStrings",
    LOOT_ITEM_PUSHED_SELF_MULTIPLE = "GlobalStrings",
  },
  events = with(SHARED_EVENTS, {
    PLAYER_TALENT_UPDATE = "PaperDollInfoDocumentation.lua",
    ACTIVE_TALENT_GROUP_CHANGED = "PaperDollInfoDocumentation.lua",
    -- Declared in 1.15.9 [era 1.15.9]; the functions behind most of them are not there.
    BOSS_KILL = "EncounterInfoDocumentation.lua",
    GUILDBANKFRAME_OPENED = "GuildBankDocumentation.lua", GUILDBANKFRAME_CLOSED = "GuildBankDocumentation.lua",
    GUILDBANKBAGSLOTS_CHANGED = "GuildBankDocumentation.lua", GUILDBANKLOG_UPDATE = "GuildBankDocumentation.lua",
    GUILDBANK_UPDATE_MONEY = "GuildBankDocumentation.lua",
    TRAIT_CONFIG_UPDATED = "SharedTraitsDocumentation.lua",
    TRAIT_TREE_CURRENCY_INFO_UPDATED = "SharedTraitsDocumentation.lua",
    TRANSMOGRIFY_SUCCESS = "TransmogDocumentation.lua", BARBER_SHOP_OPEN = "BarberShopDocumentation.lua",
    BARBER_SHOP_APPEARANCE_APPLIED = "BarberShopDocumentation.lua",
    DAMAGE_METER_COMBAT_SESSION_UPDATED = "DamageMeterDocumentation.lua",
  }),
  facts = {
    -- UnitName returns the realm second for players of another realm, nil for one's own
    -- ([era] doc:UnitDocumentation.lua UnitName returns unitName, unitServer).
    unitNameSecond = "realm",
    secretsInCombat = false,
    -- Settings.OpenToCategory ends in ShowUIPanel(SettingsPanel) ([era] ui:Blizzard_Settings_Shared/
    -- Blizzard_SettingsPanel.lua:262), which the game does not do for an addon in combat
    -- (InCombatLockdown, [era] doc:RestrictedActionsDocumentation.lua).
    restrictedInCombat = true,
    talentUI = "Blizzard_TalentUI", -- [era] Blizzard_TalentUI_Vanilla.toc, PlayerTalentFrame
    bank = "bags",
  },
}

return Clients

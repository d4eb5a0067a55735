-- Runs LK-Stats and LK-Speed in the stand-in game and checks what they save.
--   lua5.1 run.lua <addons folder>
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local Wow = require("wow")
local Client = require("client")
local Session = require("session")

local ADDONS = assert(arg[1], "usage: lua5.1 run.lua <addons folder>")
local PLANS = here .. "/fixtures/Plans.lua"

local CHAR = "Lyrandel-Dragon'sCall"
local JAINA = "Jaina-Dragon'sCall"
local GUILD = "Ember Court-Dragon'sCall"

------------------------------------------------------------------------------------------
-- A small harness: named groups of checks; a failed check is reported and the group goes on.

local failures, current = 0, ""

local function show(v)
  if type(v) == "string" then return ("%q"):format(v) end
  return tostring(v)
end

local function fail(label, detail)
  failures = failures + 1
  io.stderr:write(("FAIL [%s] %s%s\n"):format(current, label, detail and (": " .. detail) or ""))
end

local function eq(actual, expected, label)
  if actual ~= expected then fail(label, ("got %s, want %s"):format(show(actual), show(expected))) end
end

local function ok(cond, label)
  if not cond then fail(label) end
end

local function deep_eq(a, b, path)
  path = path or ""
  if type(a) ~= type(b) then return false, path .. (" is %s, want %s"):format(show(a), show(b)) end
  if type(a) ~= "table" then
    if a == b then return true end
    return false, path .. (" is %s, want %s"):format(show(a), show(b))
  end
  for k, v in pairs(a) do
    local same, where = deep_eq(v, b[k], path .. "." .. tostring(k))
    if not same then return false, where end
  end
  for k, v in pairs(b) do
    if a[k] == nil then return false, path .. "." .. tostring(k) .. " is missing" end
  end
  return true
end

local function same(actual, expected, label)
  local equal, where = deep_eq(actual, expected)
  if not equal then fail(label, where) end
end

local function no_errors(game)
  for _, e in ipairs(game.errors) do fail("Lua error in the game", e) end
  game.errors = {}
end

local function chat_has(game, text)
  for _, line in ipairs(game.chat) do
    if line:find(text, 1, true) then return true end
  end
  return false
end

local function group(name, fn)
  current = name
  local before = failures
  local good, err = xpcall(fn, debug.traceback)
  if not good then fail("stopped", err) end
  print(("%s %s"):format(failures == before and "ok  " or "FAIL", name))
end

local function read(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

local function pull_key(e)
  return ("p:%d:%d:%d"):format(e.encounterID, e.difficultyID, math.floor(e.serverStartedAt / 60))
end

------------------------------------------------------------------------------------------
-- Packages: the files and .toc lines the app's installer relies on.

group("addon folders hold exactly the packaged files", function()
  local expected = {
    ["LK-Stats"] = { "Bank.lua", "CHANGELOG.md", "Character.lua", "Core.lua", "LK-Stats.toc", "Look.lua",
      "Options.lua", "Plans.lua", "README.md", "Sessions.lua", "Talents.lua", "icon.tga" },
    ["LK-Speed"] = { "CHANGELOG.md", "Core.lua", "Data.lua", "LK-Speed.toc", "Pace.lua", "Pull.lua", "README.md",
      "Tips.lua", "UI.lua", "icon.tga" },
  }
  for name, files in pairs(expected) do
    local listing = io.popen(("ls -A '%s/%s'"):format(ADDONS, name))
    local found = {}
    for file in listing:lines() do found[#found + 1] = file end
    listing:close()
    table.sort(found)
    table.sort(files)
    eq(table.concat(found, " "), table.concat(files, " "), name .. " files")
  end
end)

group(".toc lines", function()
  local cases = {
    { "LK-Stats", "16001", "0.5.1", "LarkspurDB", nil,
      "Core.lua Plans.lua Character.lua Look.lua Talents.lua Bank.lua Sessions.lua Options.lua" },
    { "LK-Speed", "11509, 11508, 16001", "2.1.1", "LKSpeedAccountDB", "SwarmdrillDB",
      "Data.lua Pace.lua Core.lua Pull.lua Tips.lua UI.lua" },
  }
  for _, c in ipairs(cases) do
    local name = c[1]
    local toc = assert(Client.read_toc(ADDONS .. "/" .. name .. "/" .. name .. ".toc"))
    eq(toc.meta.Interface, c[2], name .. " Interface")
    eq(toc.meta.Version, c[3], name .. " Version")
    eq(toc.meta.SavedVariables, c[4], name .. " SavedVariables")
    eq(toc.meta.SavedVariablesPerCharacter, c[5], name .. " SavedVariablesPerCharacter")
    eq(table.concat(toc.files, " "), c[6], name .. " files in load order")
  end
end)

group("icons are valid 32x32 TGA images", function()
  for _, name in ipairs({ "LK-Stats", "LK-Speed" }) do
    local tga = read(ADDONS .. "/" .. name .. "/icon.tga")
    eq(tga:byte(3), 2, name .. " uncompressed true colour")
    eq(tga:byte(13) + 256 * tga:byte(14), 32, name .. " width")
    eq(tga:byte(15) + 256 * tga:byte(16), 32, name .. " height")
    eq(tga:byte(17), 32, name .. " bits per pixel")
    eq(#tga, 18 + 32 * 32 * 4 + 26, name .. " size")
  end
end)

group("a client of another game version loads only what fits it", function()
  local world = Session.world("classic_era")
  world.build = Session.ERA_BUILD
  local game = Wow.new(world, "classic_era")
  local stats, why = Client.load(game, ADDONS .. "/LK-Stats", "LK-Stats")
  eq(stats, nil, "LK-Stats on Classic Era")
  eq(why, "out of date", "reason")
  ok(Client.load(game, ADDONS .. "/LK-Speed", "LK-Speed"), "LK-Speed on Classic Era")
  game.fire("PLAYER_LOGIN")
  game.advance(5)
  no_errors(game)
  ok(type(game.env.SwarmdrillDB) == "table", "LK-Speed runs")
end)

------------------------------------------------------------------------------------------
-- The scripted session on a current WoW: Forever client.

local game, files, facts = Session.evening(ADDONS)
local world = game.world
local env = game.env
local db = env.LarkspurDB

group("both addons run the session without errors", function()
  no_errors(game)
  ok(type(db) == "table", "LarkspurDB saved")
  ok(type(env.SwarmdrillDB) == "table", "SwarmdrillDB saved")
  ok(type(env.LKSpeedAccountDB) == "table", "LKSpeedAccountDB saved")
end)

group("no globals beyond the saved variables, the namespaces and slash commands", function()
  local allowed = { LarkspurDB = true, LKStats = true, SLASH_LKSTATS1 = true, SLASH_LKSTATS2 = true,
    LKSpeedAccountDB = true, SwarmdrillDB = true, LKSpeed = true, SLASH_LKSPEED1 = true }
  for k in pairs(env) do
    if not game.provided[k] and not allowed[k] then fail("leaked global", tostring(k)) end
  end
end)

group("LarkspurDB: schema, addon and client facts", function()
  eq(db.schema, 2, "schema")
  eq(db.addonVersion, "0.5.1", "addonVersion")
  eq(db.meterCols, "class,specIcon,damage,healing,absorbs,interrupts,dispels,taken,avoidable,deaths,diedAt", "meterCols")
  same(db.client, { version = "1.60.1", build = "70938", interface = 16001, project = 18,
    savedAt = facts.logoutAt, serverSavedAt = facts.logoutAt - 7 }, "client")
end)

group("character record", function()
  local c = db.chars[CHAR]
  ok(c, "character under Name-Realm")
  for field, want in pairs({ name = "Lyrandel", realm = "Dragon's Call", class = "MAGE", race = "Scourge",
    faction = "Horde", guild = "Ember Court", guildRank = "Officer", guildRankIndex = 1, sex = 3, level = 60,
    avgItemLevel = 71.56, equippedItemLevel = 71.56, updatedAt = facts.logoutAt,
    serverUpdatedAt = facts.logoutAt - 7 }) do
    eq(c[field], want, field)
  end
  eq(c.gear[1], "16914:2545:::::::60", "gear: item string without prefix, trailing fields trimmed")
  eq(c.gear[2], "18814", "gear: plain item")
  eq(c.gear[16], "17103:2504", "gear: enchanted weapon")
  eq(c.gear[19], nil, "gear: empty slot")
  same(c.professions, {
    { name = "Tailoring", rank = 300, max = 300, cat = "primary" },
    { name = "Enchanting", rank = 285, max = 300, cat = "primary" },
    { name = "Cooking", rank = 150, max = 225, cat = "secondary" },
    { name = "First Aid", rank = 300, max = 300, cat = "secondary" } }, "professions")
  same(c.attunements, { [7848] = true, [6602] = true }, "attunements")
end)

group("talents: trees, groups and the order points were spent", function()
  local t = db.chars[CHAR].talents
  eq(t.activeGroup, 1, "activeGroup")
  eq(t.specIndex, 2, "specIndex")
  eq(t.specID, 41, "specID")
  eq(t.specName, "Fire", "specName")
  same(t.trees, { { name = "Arcane", points = 10, ranks = "2305000" },
    { name = "Fire", points = 41, ranks = "555202312333151" },
    { name = "Frost", points = 0, ranks = "00000" } }, "trees")
  local g1, g2 = t.groups[1], t.groups[2]
  eq(g1.group, 1, "group 1")
  eq(g1.nodes, "74:2,76:3,75:5,26:5,34:5,33:5,32:2,1141:2,29:3,31:1,23:2,30:3,1639:3,24:3,25:1,35:5,36:1", "group 1 nodes")
  eq(g1.points, 51, "group 1 points")
  eq(g1.unspent, 0, "group 1 unspent")
  local order = {}
  for id in g1.order:gmatch("%d+") do order[#order + 1] = id end
  eq(#order, 51, "one order entry per point")
  eq(order[51], "34", "the point spent in the session comes last")
  eq(table.concat(order, ",", 1, 3), "74,74,76", "points found at the first scan in tree order")
  eq(g2.group, 2, "group 2")
  eq(g2.points, 44, "group 2 points")
  eq(g2.unspent, 6, "group 2 unspent")
end)

group("talents: a talent group the game has no config for is left out", function()
  local g = Wow.new(Session.world(), "forever")
  local spec = g.env.C_SpecializationInfo
  local config = spec.GetCombatConfigIDForSpecGroup
  spec.GetCombatConfigIDForSpecGroup = function(group) return group == 1 and config(group) or nil end
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
  g.fire("PLAYER_LOGIN")
  g.advance(1)
  no_errors(g)
  local t = g.env.LarkspurDB.chars[CHAR].talents
  eq(#t.groups, 1, "the first group only")
  eq(t.groups[1].points, 50, "with its points")
  eq(t.trees[2].ranks, "545202312333151", "and its trees")
end)

group("looks", function()
  local look = db.chars[CHAR].look
  eq(look.raceId, 5, "raceId")
  eq(look.sex, 3, "sex")
  same(look.hidden, { helm = false, cloak = true }, "hidden")
  same(look.appearance, {
    { slot = 1, hidden = false, source = 41001, visual = 9101, baseSource = 41001 },
    { slot = 5, hidden = false, source = 52005, visual = 9905, baseSource = 41005 },
    { slot = 15, hidden = true, source = 41015, visual = 9115, baseSource = 41015 } }, "appearance")
  local cust = look.customisation
  eq(cust.source, "barbershop", "customisation source")
  ok(type(cust.capturedAt) == "number", "customisation time")
  same(cust.options, {
    { id = 11, name = "Skin Color", choiceId = 112, choice = "Ashen", category = "Skin", colour = "80808c" },
    { id = 12, name = "Face", choiceId = 121, choice = "Gaunt", category = "Face" } }, "customisation options")
end)

group("private: money, bags, bank and mail", function()
  local p = db.private[CHAR]
  eq(p.money, 1484567, "money")
  ok(p.moneyAt >= facts.loginAt, "moneyAt")
  same(p.bags.containers, {
    { bag = 0, size = 16, items = { "1:5:13444", "2:1:6948" } },
    { bag = 1, size = 18, items = { "4:2:12360" } },
    { bag = 5, size = 16, items = { "1:40:14047" } } }, "bags and the reagent bag, after moving the cloth to the bank")
  same(p.bank.containers, {
    { bag = 6, size = 24, items = { "1:3:12811", "2:20:14047" } },
    { bag = 7, size = 16, items = { "2:10:9179" } } }, "bank tabs after the reagent bag, as last seen open")
  same(p.mail.mails, {
    { from = "Grommash", subject = "Flasks for tonight", money = 0, cod = 0, daysLeft = 2.74, items = { "2:13512" } },
    { from = "Horde Auction House", subject = "Auction successful: Runecloth (20)", money = 45000, cod = 0,
      daysLeft = 29.5, items = {} } }, "mail")
end)

group("guild bank and roster", function()
  local gb = db.guildBank[GUILD]
  ok(gb, "guild bank under Guild-Realm")
  eq(gb.guild, "Ember Court", "guild")
  eq(gb.realm, "Dragon's Call", "realm")
  eq(gb.money, 98765432, "money")
  eq(gb.numTabs, 3, "numTabs")
  eq(gb.updatedBy, CHAR, "updatedBy")
  ok(type(gb.updatedAt) == "number" and gb.serverUpdatedAt == gb.updatedAt - 7, "update times")
  eq(gb.tabs[1].name, "Consumables", "tab 1 name")
  eq(gb.tabs[1].icon, 134830, "tab 1 icon")
  same(gb.tabs[1].items, { "1:20:13444", "2:5:13512" }, "tab 1 items")
  same(gb.tabs[2].items, { "5:1:18562" }, "tab 2 items")
  eq(gb.tabs[3], nil, "a tab the player may not view")
  same(gb.log, {
    { tab = 1, kind = "deposit", who = "Grommash", istr = "13444", n = 20, ago = { y = 0, mo = 0, d = 1, h = 3 } },
    { tab = 1, kind = "withdraw", who = "Lyrandel", istr = "13512", n = 1, ago = { y = 0, mo = 0, d = 0, h = 2 } },
    { tab = 2, kind = "move", who = "Grommash", istr = "18562", n = 1, tab1 = 1, tab2 = 2,
      ago = { y = 0, mo = 1, d = 2, h = 0 } } }, "item log")
  same(gb.moneyLog, {
    { kind = "deposit", who = "Grommash", amount = 500000, ago = { y = 0, mo = 0, d = 2, h = 0 } },
    { kind = "repair", who = "Thrall", amount = 12345, ago = { y = 0, mo = 0, d = 0, h = 5 } } }, "money log")
  local r = db.guildRoster[GUILD]
  eq(r.by, CHAR, "roster by")
  same(r.members, { "Lyrandel-Dragon'sCall|1|Officer|59|MAGE", "Grommash-Dragon'sCall|0|Guild Master|60|WARRIOR",
    "Thrall-Dragon'sCall|2|Core ! Raider|60|SHAMAN" }, "roster members, | in a rank written as !")
end)

group("raid session: members, pulls, meter, loot", function()
  eq(#db.sessions, 1, "one session")
  local s = db.sessions[1]
  ok(type(s.id) == "string" and s.id ~= "", "session id")
  eq(s.char, CHAR, "recorded by")
  eq(s.guild, "Ember Court", "guild")
  eq(s.realm, "Dragon's Call", "realm")
  same(s.instance, { name = "Molten Core", type = "raid", difficultyID = 9, difficultyName = "40 Player",
    maxPlayers = 40, instanceID = 409 }, "instance")
  eq(s.serverStartedAt, s.startedAt - 7, "both start clocks")
  eq(s.endedAt, facts.logoutAt, "closed at logout")
  local m = s.members
  for name, want in pairs({
    [CHAR] = { class = "MAGE", level = 60, guild = "Ember Court", role = "DAMAGER", subgroup = 1 },
    ["Grommash-Dragon'sCall"] = { class = "WARRIOR", level = 60, guild = "Ember Court", role = "TANK", subgroup = 1 },
    ["Thrall-Dragon'sCall"] = { class = "SHAMAN", level = 60, guild = "Ember Court", role = "HEALER", subgroup = 2 },
    -- UnitName's second return is her surname, not a realm.
    [JAINA] = { class = "MAGE", level = 60, guild = "Tide Guard", role = "DAMAGER", subgroup = 2 },
  }) do
    ok(m[name], "member " .. name)
    for field, value in pairs(want) do eq(m[name] and m[name][field], value, name .. " " .. field) end
    ok(m[name] and m[name].firstSeen <= m[name].lastSeen, name .. " seen times")
  end

  eq(#s.encounters, 3, "three pulls")
  local outcomes = { { 663, "Lucifron", true }, { 664, "Magmadar", false }, { 664, "Magmadar", true } }
  for i, want in ipairs(outcomes) do
    local e, f = s.encounters[i], facts.pulls[i]
    eq(e.encounterID, want[1], i .. " encounterID")
    eq(e.name, want[2], i .. " name")
    eq(e.difficultyID, 9, i .. " difficultyID")
    eq(e.groupSize, 40, i .. " groupSize")
    eq(e.success, want[3], i .. " success")
    eq(e.bossKill, want[3] or nil, i .. " bossKill")
    eq(e.serverStartedAt, f.serverStartedAt, i .. " serverStartedAt")
    eq(e.duration, f.seconds, i .. " duration")
    ok(math.abs(e.serverEndedAt - f.serverStartedAt - f.seconds) <= 1, i .. " serverEndedAt")
    same(e.roster, { "Grommash-Dragon'sCall", JAINA, CHAR, "Thrall-Dragon'sCall" }, i .. " roster, read before the fight")
    same(e.auras, { 23028, 9885, 10938 }, i .. " auras read as the fight began, the flask's secret left out")
    ok(type(e.aurasAt) == "number" and e.aurasAt <= e.serverStartedAt and e.aurasAt >= e.serverStartedAt - 1,
      i .. " auras read just before the pull: " .. show(e.aurasAt))
    eq(e.combatLog, true, i .. " combatLog")
    eq(e.advancedLog, true, i .. " advancedLog")
    eq(e.partial, nil, i .. " partial")
    local gear = db.gearSets[e.gearRef]
    ok(gear, i .. " gear set")
    eq(gear and gear[1], "16914:2545:::::::60", i .. " gear at the pull")
  end

  local meter = s.encounters[1].meter
  eq(meter.sessionName, "Lucifron", "meter session")
  eq(meter.duration, 95.5, "meter duration")
  same(meter.players, {
    [CHAR] = "MAGE,135810,185000,,,,,,,,",
    ["Grommash-Dragon'sCall"] = "WARRIOR,132347,90000,,,,,,,,",
    [JAINA] = "MAGE,135846,170000.5,,,,,,,,",
    ["Thrall-Dragon'sCall"] = "SHAMAN,136052,,140000,,,,,,,",
  }, "meter rows of the first kill")
  eq(s.encounters[2].meter.players["Grommash-Dragon'sCall"], "WARRIOR,132347,41000,,,,,15000,,1,58",
    "death in the wipe: from the meter's deaths type")
  eq(s.encounters[3].meter.sessionName, "Magmadar", "the kill reads its own meter session")
  eq(s.encounters[3].meter.players[CHAR], "MAGE,135810,251000,,,,,,,,", "the kill's numbers, not the wipe's")

  local kill1, kill2 = pull_key(s.encounters[1]), pull_key(s.encounters[3])
  eq(#s.loot, 3, "loot of uncommon and better")
  local want = {
    { who = "Thrall-Dragon'sCall", istr = "17109", id = 17109, name = "Choker of Enlightenment", q = 4, n = 1, pull = kill1 },
    { who = CHAR, istr = "16796", id = 16796, name = "Arcanist Leggings", q = 4, n = 1, pull = kill2 },
    { who = "Grommash-Dragon'sCall", istr = "17011", id = 17011, name = "Lava Core", q = 4, n = 2, pull = kill2 },
  }
  for i, w in ipairs(want) do
    local l = s.loot[i] or {}
    for field, value in pairs(w) do eq(l[field], value, "loot " .. i .. " " .. field) end
    ok(type(l.at) == "number" and l.serverAt == l.at - 7, "loot " .. i .. " times")
  end
  local sets = 0
  for _ in pairs(db.gearSets) do sets = sets + 1 end
  eq(sets, 1, "one gear set for three pulls in the same gear")
end)

group("the evening: /lk options in a fight, combat logging turned on in the raid", function()
  eq(facts.optionsShownInCombat, false, "the panel stays shut during the fight")
  eq(game.calls.blocked, nil, "nothing restricted was called in combat")
  ok(chat_has(game, "the options open when this fight is over."), "said so in chat")
  eq(facts.optionsShownAfterCombat, true, "and opened when the fight was over")
  eq(world.combatLogging, true, "combat logging turned on in Molten Core")
  local said = 0
  for _, line in ipairs(game.chat) do
    if line:find("combat logging is on for this raid", 1, true) then said = said + 1 end
  end
  eq(said, 1, "said once in chat")
  eq(db.combatLogStarted, true, "remembered that LK-Stats turned it on")
  ok(game.calls.secretAuraRead == nil, "no aura read while the auras were secret")
end)

group("LK-Speed: level splits and the pace box", function()
  local splits = env.SwarmdrillDB.splits
  local s59 = splits[59]
  ok(s59, "split of level 59")
  ok(math.abs(s59.total - facts.dingTotal) <= 1, ("total played at the ding %s, game says %s"):format(
    show(s59.total), show(facts.dingTotal)))
  eq(s59.played, s59.total - 1016800, "played = ding total - total when level 59 began")
  ok(math.abs(s59.t - facts.dingAt) <= 1, "time of the ding")
  same(splits[57], { played = 21000, total = 974000, t = 1766900000 }, "Swarmdrill split kept")
  eq(env.SwarmdrillDB.announce, true, "Swarmdrill setting kept")
  same(env.SwarmdrillDB.levelStart, { level = 60, total = s59.total }, "start of level 60")
  same(env.LKSpeedAccountDB.best[59], { played = s59.played, char = CHAR }, "best time for 59")
  ok(not chat_has(game, "Total time played"), "asking for /played prints nothing")
  ok(chat_has(game, "level 60: new spell ranks wait at your class trainer."), "trainer tip")
  ok(chat_has(game, "level 59 took 5:39:"), "level time tip")
  local box = game.env.LKSpeed.display
  ok(box:IsShown(), "pace box shown")
  local before = facts.paceBeforeDing
  ok(before[1]:match("^Level 59: 5:%d%d:%d%d$"), "time on the level: " .. before[1])
  ok(before[2]:match("^[%d.]+k XP/h, level in [%d:]+$"), "rate and time to level: " .. before[2])
  eq(before[3], "12 pulls to go", "13600 experience left at 1200 a pull")
  eq(box.lines[1]:GetText(), "Level 60 reached", "at the top level")
end)

group("pace arithmetic", function()
  local ns = {}
  local chunk = assert(loadfile(ADDONS .. "/LK-Speed/Pace.lua"))
  chunk("LK-Speed", ns)
  local Pace = ns.Pace
  for _, c in ipairs({ { 42, "0:42" }, { 3725, "1:02:05" }, { 90061, "1d 1:01:01" }, { 59.6, "1:00" }, { nil, "-" } }) do
    eq(Pace.Clock(c[1]), c[2], "Clock " .. tostring(c[1]))
  end
  for _, c in ipairs({ { 950, "950" }, { 12345, "12.3k" }, { 2500000, "2.5M" } }) do
    eq(Pace.Short(c[1]), c[2], "Short " .. c[1])
  end
  local p = Pace.New()
  Pace.Add(p, 0, 0)
  eq(Pace.Rate(p, 30), nil, "no rate before a minute")
  Pace.Add(p, 600, 5000)
  eq(Pace.Rate(p, 600), 30000, "5000 in ten minutes")
  eq(Pace.Rate(p, 1200), 15000, "a quiet ten minutes halves it")
  Pace.Add(p, 1700, 6000)
  eq(#p.samples, 2, "older samples dropped, the last one before the window kept as the base")
  eq(Pace.Rate(p, 1700), 1000 * 3600 / 1100, "rate from that base")
  eq(Pace.Eta(1000, 3600), 1000, "time to gain 1000 at 3600 an hour")
  eq(Pace.Eta(1000, 0), nil, "no time without a rate")
end)

group("the saved file is the game's text format and reads back the same", function()
  local text = files["LK-Stats"].account
  ok(text:sub(1, 15) == "LarkspurDB = {\n", "starts with the assignment")
  ok(text:find('\n\t["schema"] = 2,\n', 1, true), "keyed entries")
  ok(text:find('\t\t\t\t\t"1:5:13444", -- [1]\n', 1, true), "list items with their index comment")
  ok(text:find('"Thrall-Dragon\'sCall|2|Core ! Raider|60|SHAMAN", -- [3]', 1, true), "quoted texts")
  local back = {}
  local chunk = assert(loadstring(text))
  setfenv(chunk, back)()
  same(back.LarkspurDB, db, "LarkspurDB read back")
  local speed = {}
  setfenv(assert(loadstring(files["LK-Speed"].perChar)), speed)()
  same(speed.SwarmdrillDB, env.SwarmdrillDB, "SwarmdrillDB read back")
  ok(files["LK-Speed"].account:find("^LKSpeedAccountDB = {"), "account-wide LK-Speed file")
end)

------------------------------------------------------------------------------------------
-- The next evening: the saved files come back, a /reload inside the raid continues the
-- same session, and nothing recorded before is lost.

-- A boss pull of `seconds` that ends in a kill, in combat from start to end.
local function kill(g, id, name, seconds)
  g.world.inCombat = true
  g.fire("ENCOUNTER_START", id, name, 9, 40)
  g.advance(seconds)
  g.fire("ENCOUNTER_END", id, name, 9, 40, 1)
  g.world.inCombat = false
end

group("a reload inside the raid continues the session", function()
  local w2 = Session.world()
  w2.epoch = world.epoch + (facts.logoutAt - world.epoch) + 120
  w2.player.level, w2.player.xp, w2.player.xpMax = 60, 0, 0
  w2.talents = world.talents
  w2.group, w2.instance, w2.zone = w2.raid, w2.moltenCore, "Molten Core"
  local g2 = Wow.new(w2, "forever")
  for _, name in ipairs({ "LK-Stats", "LK-Speed" }) do
    Client.load(g2, ADDONS .. "/" .. name, name, { saved = { files[name].account, files[name].perChar } })
  end
  g2.fire("PLAYER_LOGIN")
  g2.fire("PLAYER_ENTERING_WORLD", false, true)
  g2.advance(5)
  local db2 = g2.env.LarkspurDB
  eq(#db2.sessions, 1, "same session")
  eq(db2.sessions[1].endedAt, nil, "open again")
  g2.fire("CHAT_MSG_LOOT", g2.env.LOOT_ITEM:format("Grommash", g2.link("17011")), "", "", "", "")
  eq(db2.sessions[1].loot[4].pull, pull_key(db2.sessions[1].encounters[3]), "loot after the reload goes with the last kill")
  kill(g2, 665, "Gehennas", 70)
  g2.advance(3)
  local saved2 = Client.logout(g2)
  no_errors(g2)
  local s = db2.sessions[1]
  eq(#s.encounters, 4, "the new pull joins the three before")
  eq(s.encounters[4].name, "Gehennas", "new pull")
  eq(s.encounters[4].meter, nil, "no meter session for it, none invented")
  eq(s.endedAt, g2.now(), "closed again at logout")
  eq(db2.chars[CHAR].level, 60, "character kept")
  same(db2.private[CHAR].bank, db.private[CHAR].bank, "bank kept while it was not opened")
  same(db2.guildBank, db.guildBank, "guild bank kept")
  same(g2.env.SwarmdrillDB.splits, env.SwarmdrillDB.splits, "splits kept")
  ok(saved2["LK-Stats"].account:find("Gehennas", 1, true), "written again")
end)

-- LK-Stats logged in (or reloaded) inside Molten Core with the raid, on WoW: Forever.
local function in_raid(reload)
  local w = Session.world()
  w.group, w.instance = w.raid, w.moltenCore
  local g = Wow.new(w, "forever")
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
  g.fire("PLAYER_LOGIN")
  g.fire("PLAYER_ENTERING_WORLD", false, reload)
  g.advance(1)
  return g
end

group("a pull already running at /reload is kept as partial", function()
  local g3 = in_raid(true)
  g3.fire("ENCOUNTER_END", 666, "Garr", 9, 40, 1)
  g3.fire("ENCOUNTER_START", 667, "Shazzrah", 9, 40)
  g3.advance(30)
  Client.logout(g3)
  no_errors(g3)
  local e = g3.env.LarkspurDB.sessions[1].encounters
  eq(e[1].name, "Garr", "the pull that ended")
  eq(e[1].partial, true, "its start was missed")
  eq(e[2].name, "Shazzrah", "the pull still running at logout")
  eq(e[2].partial, true, "never ended")
  eq(e[2].duration, 30, "its length so far")
end)

------------------------------------------------------------------------------------------
-- Talent plans written by the app into Plans.lua.

local function plans_game(plansFile)
  local w = Session.world()
  w.player.level = 60
  w.talents.groups[1].unspent = 1
  local g = Wow.new(w, "forever")
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats", { replace = { ["Plans.lua"] = plansFile } })
  g.fire("PLAYER_LOGIN")
  g.fire("PLAYER_ENTERING_WORLD", true, false)
  g.advance(2)
  return g
end

group("LK-Stats shows the talent plan from Plans.lua", function()
  local g = plans_game(PLANS)
  local LK = g.env.LKStats
  eq(LK.plans.rev, 7, "Plans.lua loaded into LK.plans")
  ok(chat_has(g, "talent plan Fire raid is loaded"), "login notice")
  ok(chat_has(g, "talent plan Fire raid: next Impact."), "next talent at login")
  g.slash("/lk plan")
  local panel = g.frames[#g.frames]
  for _, f in ipairs(g.frames) do if f.body then panel = f end end
  ok(panel:IsShown(), "plan panel shown")
  eq(panel.body:GetText(), "Fire raid (spec 1, 51 points, level 60)\nNext: Impact (rank 5 of 5)", "plan panel text")
  eq(panel.link:GetText(), "https://talent.lk.example/wow-forever/mage#fire-raid", "calculator link")
  panel.link:Type("x")
  eq(panel.link:GetText(), "https://talent.lk.example/wow-forever/mage#fire-raid", "link cannot be edited")

  g.learn(2, 2)
  g.advance(1)
  eq(panel.body:GetText(), "Fire raid (spec 1, 51 points, level 60)\nDone: every point of the plan is spent.",
    "the panel follows the talents")

  g.world.talents.active = 2
  g.fire("ACTIVE_TALENT_GROUP_CHANGED", 2, 1)
  g.advance(1)
  eq(panel.body:GetText(), "No plan for this talent group. Set one to In game on the site for this spec.",
    "no plan for the other spec")
  panel:Hide()

  g.world.talents.active = 1
  local window = g.talent_window()
  window:Show()
  ok(panel:IsShown(), "shown beside the talent window (Blizzard_PlayerSpells)")
  window:Hide()
  ok(not panel:IsShown(), "hidden with it")
  no_errors(g)
end)

group("talent plan: off-plan points, other characters, no plans", function()
  local w = Session.world()
  w.talents.groups[1].ranks[2][5] = 1 -- a point in Improved Fire Blast, which the plan skips
  w.player.level = 60
  local g = Wow.new(w, "forever")
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats", { replace = { ["Plans.lua"] = PLANS } })
  g.fire("PLAYER_LOGIN")
  g.advance(1)
  local lines = g.env.LKStats.PlanLines()
  eq(lines[3], "Off plan: Improved Fire Blast has 1 point(s), the plan gives it 0.", "off-plan talent")

  local w2 = Session.world()
  w2.player.name = "Thrall"
  local g2 = Wow.new(w2, "forever")
  Client.load(g2, ADDONS .. "/LK-Stats", "LK-Stats", { replace = { ["Plans.lua"] = PLANS } })
  g2.fire("PLAYER_LOGIN")
  g2.advance(1)
  eq(g2.env.LKStats.PlanLines()[1], "No talent plan for Thrall. Set a build to In game on the site and press Send plans to the game.",
    "a plan for another class is not shown")

  local g3 = Wow.new(Session.world(), "forever")
  Client.load(g3, ADDONS .. "/LK-Stats", "LK-Stats")
  g3.fire("PLAYER_LOGIN")
  g3.advance(1)
  g3.slash("/lk plan")
  ok(chat_has(g3, "No talent plan for Lyrandel."), "the carried Plans.lua has no plan")
  no_errors(g)
  no_errors(g2)
  no_errors(g3)
end)

------------------------------------------------------------------------------------------
-- Classic Era 1.15: LK-Speed's other client. LK-Stats does not declare it; loaded all the
-- same ("Load out of date AddOns"), it runs on the older APIs without an error.

group("the evening on Classic Era", function()
  local g = Session.evening(ADDONS, "classic_era")
  no_errors(g)
  local splits = g.env.SwarmdrillDB.splits
  ok(splits[59] and splits[59].played > 0, "LK-Speed: the split of level 59")
  ok(not chat_has(g, "Total time played"), "LK-Speed: asking for /played prints nothing")
  local d = g.env.LarkspurDB
  local c = d.chars[CHAR]
  eq(c.avgItemLevel, 73, "item level from C_Item.GetItemInfo, no GetAverageItemLevel")
  same(c.professions, {
    { name = "Tailoring", rank = 300, max = 300, cat = "primary" },
    { name = "Enchanting", rank = 285, max = 300, cat = "primary" },
    { name = "First Aid", rank = 300, max = 300, cat = "secondary" },
    { name = "Cooking", rank = 150, max = 225, cat = "secondary" } }, "professions from the skill list")
  eq(c.talents.specID, 41, "tab id, the first return of GetTalentTabInfo")
  eq(c.talents.treeID, nil, "no trait tree")
  same(c.talents.trees[2], { name = "Fire", points = 41, ranks = "555202312333151" }, "ranks")
  ok(c.talents.groups[1].nodes:find("20103:5", 1, true), "talent ids made from the tree position")
  eq(c.talents.groups[1].unspent, 0, "unspent points")
  eq(c.look.appearance, nil, "no appearance without the transmog API")
  eq(c.look.customisation, nil, "no barber choices without C_BarberShop")
  same(d.private[CHAR].bank.containers, {
    { bag = -1, size = 24, items = { "1:3:12811", "2:20:14047" } },
    { bag = 5, size = 16, items = { "2:10:9179" } } }, "the bank and the bank bag right after the bags")
  eq(d.guildBank[GUILD], nil, "no guild bank")
  local s = d.sessions[1]
  ok(s.members["Jaina-Stormrage"], "a member of another realm keyed with her realm")
  eq(#s.encounters, 3, "pulls")
  eq(s.encounters[1].meter.players[CHAR], "MAGE,135810,185000,,,,,,,,", "the built-in damage meter of 1.15.9")
  eq(s.encounters[2].meter.players["Grommash-Dragon'sCall"], "WARRIOR,132347,41000,,,,,15000,,1,58",
    "a death from the deaths type")
  eq(s.encounters[1].bossKill, true, "a kill from BOSS_KILL")
  eq(s.encounters[2].bossKill, nil, "no boss kill in a wipe")
  same(s.encounters[1].auras, { 23028, 9885, 17628, 10938 }, "buffs, none secret")
  ok(s.encounters[1].aurasAt <= s.encounters[1].serverStartedAt, "read as the fight began")
  eq(g.world.combatLogging, true, "combat logging turned on in the raid")
  ok(chat_has(g, "the options open when this fight is over."), "/lk options in the fight waits for its end")
  eq(g.calls.blocked, nil, "nothing restricted was called in combat")
  eq(#s.loot, 3, "loot")
  eq(#g.settings, 1, "options panel in the Settings window")
end)

------------------------------------------------------------------------------------------
-- Roster scans: every ten minutes, however often the game announces a roster change.

group("the guild roster is read at most every ten minutes", function()
  -- spam: the game announces roster changes every 30 seconds; scans: how many fit in 31 minutes.
  for _, case in ipairs({ { spam = false, scans = 3 }, { spam = true, scans = 4 } }) do
    local spam = case.spam
    local g = Wow.new(Session.world(), "forever")
    Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
    g.fire("PLAYER_LOGIN")
    local stamps, last = {}, nil
    for _ = 1, 62 do
      g.advance(30)
      if spam then g.fire("GUILD_ROSTER_UPDATE", false) end
      local r = g.env.LarkspurDB.guildRoster[GUILD]
      if r and r.at ~= last then
        stamps[#stamps + 1] = r.at
        last = r.at
      end
    end
    no_errors(g)
    local label = spam and "with roster news" or "quiet guild"
    eq(#stamps, case.scans, label .. ": scans in 31 minutes")
    for i = 2, #stamps do
      local gap = stamps[i] - stamps[i - 1]
      ok(gap >= 600 and gap <= 680, label .. ": about ten minutes between scans, got " .. gap)
    end
    ok(g.calls.GuildRoster <= #stamps, label .. ": the game is asked at most once per scan")
  end
end)

group("an error in one part goes to the error handler and the rest carries on", function()
  local g = Wow.new(Session.world(), "forever")
  g.env.GetAverageItemLevel = function() error("item data not ready") end
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
  g.fire("PLAYER_LOGIN")
  g.world.player.money = 42
  g.fire("PLAYER_MONEY")
  g.advance(1)
  ok(#g.errors >= 1 and g.errors[1]:find("item data not ready", 1, true), "reported")
  g.errors = {}
  local d = g.env.LarkspurDB
  eq(d.private[CHAR].money, 42, "money still recorded")
  ok(d.private[CHAR].bags, "bags still recorded")
  ok(d.chars[CHAR].talents, "talents still recorded")
end)

group("buffs the game keeps from addons at a pull cost the pull nothing", function()
  -- A pull that begins without a fight before it: the buffs are read at ENCOUNTER_START,
  -- which the game answers with a secret or (later builds) an error; the reading taken on
  -- entering the instance stands, with its time.
  for _, raises in ipairs({ false, true }) do
    local g = in_raid(false)
    g.world.auraReadRaises = raises
    g.advance(20)
    kill(g, 663, "Lucifron", 10)
    g.advance(2)
    no_errors(g)
    local label = raises and "a read that raises" or "a secret read"
    ok((g.calls.secretAuraRead or 0) >= 1, label .. ": the buffs were asked for while secret")
    local e = g.env.LarkspurDB.sessions[1].encounters[1] or {}
    eq(e.name, "Lucifron", label .. ": the pull is recorded")
    same(e.auras, { 23028, 9885, 17628, 10938 }, label .. ": with the buffs read on entering")
    ok(e.aurasAt and e.aurasAt <= e.serverStartedAt - 20, label .. ": and their time, before the pull")
    eq(e.success, true, label .. ": and its outcome")
  end
end)

group("a buff read that fails costs the pull nothing", function()
  local g = in_raid(false)
  g.env.C_UnitAuras.GetAuraDataByIndex = function() error("aura data not ready") end
  g.world.inCombat = true
  g.fire("PLAYER_REGEN_DISABLED")
  kill(g, 663, "Lucifron", 10)
  g.advance(2)
  ok(#g.errors == 1 and g.errors[1]:find("aura data not ready", 1, true), "reported once, when the fight began")
  g.errors = {}
  local e = g.env.LarkspurDB.sessions[1].encounters[1] or {}
  eq(e.name, "Lucifron", "the pull is recorded")
  same(e.auras, { 23028, 9885, 17628, 10938 }, "with the buffs read on entering")
  same(e.roster, { "Grommash-Dragon'sCall", JAINA, CHAR, "Thrall-Dragon'sCall" }, "with the roster read before the fight")
  eq(e.success, true, "and its outcome")
  eq(e.duration, 10, "and its length")
end)

group("the meter of a client without the deaths type", function()
  local w = Session.world()
  w.group, w.instance = w.raid, w.moltenCore
  local g = Wow.new(w, "forever")
  g.env.Enum.DamageMeterType.Deaths, g.env.Enum.DamageMeterType.EnemyDamageTaken = nil, nil
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
  g.fire("PLAYER_LOGIN")
  g.fire("PLAYER_ENTERING_WORLD", false, false)
  kill(g, 664, "Magmadar", 60)
  w.meterSessions[1] = { sessionID = 1, name = "Magmadar", durationSeconds = 60, sources = { [0] = {
    { name = "Grommash", guid = "Player-1-Grommash", classFilename = "WARRIOR", specIconID = 132347, totalAmount = 41000,
      deathTimeSeconds = 58.4 } } } }
  g.advance(3)
  no_errors(g)
  local e = g.env.LarkspurDB.sessions[1].encounters[1]
  eq(e.meter and e.meter.players["Grommash-Dragon'sCall"], "WARRIOR,132347,41000,,,,,,,1,58",
    "the second of death from the source")
end)

group("combat logging in raids: on entering, off on leaving, only what LK-Stats turned on", function()
  -- A game on either client with LK-Stats loaded.
  local function start(client, world, saved)
    if client ~= "forever" then world.build = Session.ERA_BUILD end
    local g = Wow.new(world, client)
    Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats", { saved = { saved }, outOfDate = client ~= "forever" })
    g.fire("PLAYER_LOGIN")
    return g
  end
  -- logging: the player's own /combatlog before the raid; option: "Log combat in raids".
  for _, client in ipairs({ "forever", "classic_era" }) do
    for _, c in ipairs({
      { logging = false, option = true, during = true, after = false, said = true },
      { logging = true, option = true, during = true, after = true, said = false },
      { logging = false, option = false, during = false, after = false, said = false },
    }) do
      local label = ("%s, logging %s, option %s"):format(client, tostring(c.logging), tostring(c.option))
      local w = Session.world(client)
      w.combatLogging = c.logging
      local g = start(client, w)
      g.env.LarkspurDB.options.combatLog = c.option
      g.fire("PLAYER_ENTERING_WORLD", true, false)
      w.group, w.instance, w.zone = w.raid, w.moltenCore, "Molten Core"
      g.fire("PLAYER_ENTERING_WORLD", false, false)
      g.fire("ZONE_CHANGED_NEW_AREA")
      eq(w.combatLogging, c.during, label .. ": in the raid")
      eq(chat_has(g, "combat logging is on for this raid"), c.said, label .. ": said in chat")
      w.instance, w.zone = nil, "Orgrimmar"
      g.fire("PLAYER_ENTERING_WORLD", false, false)
      eq(w.combatLogging, c.after, label .. ": after leaving")
      eq(g.env.LarkspurDB.combatLogStarted, nil, label .. ": nothing left to undo")
      no_errors(g)
    end
  end

  -- A /reload inside the raid: LK-Stats still knows it turned logging on.
  local w = Session.world()
  w.instance = w.moltenCore
  local g = start("forever", w)
  g.fire("PLAYER_ENTERING_WORLD", false, false)
  local g2 = start("forever", w, Client.logout(g)["LK-Stats"].account)
  g2.fire("PLAYER_ENTERING_WORLD", false, true)
  w.instance = nil
  g2.fire("PLAYER_ENTERING_WORLD", false, false)
  eq(w.combatLogging, false, "turned off on leaving after a /reload")
  no_errors(g2)
end)

group("options panel and commands", function()
  local g = Wow.new(Session.world(), "forever")
  Client.load(g, ADDONS .. "/LK-Stats", "LK-Stats")
  g.fire("PLAYER_LOGIN")
  g.advance(1)
  eq(#g.settings, 1, "panel registered")
  g.slash("/lk options")
  local panel = g.settings[1].frame
  ok(panel:IsShown(), "opened by /lk options")
  local loot
  for _, f in ipairs(g.frames) do
    if f.parent == panel and f.kind == "CheckButton" and f.Text.text == "Record raid loot" then loot = f end
  end
  ok(loot and loot:GetChecked(), "loot option shown on")
  local logging
  for _, f in ipairs(g.frames) do
    if f.parent == panel and f.kind == "CheckButton" and f.Text.text == "Log combat in raids" then logging = f end
  end
  ok(logging and logging:GetChecked(), "combat log option shown, on by default")
  logging:Click()
  eq(g.env.LarkspurDB.options.combatLog, false, "and it can be turned off")
  loot:Click()
  eq(g.env.LarkspurDB.options.loot, false, "clicking turns it off in the saved options")
  g.slash("/lk status")
  ok(chat_has(g, "1 character(s), 0 guild bank(s), 0 session(s)."), "status")
  g.slash("/lk")
  ok(chat_has(g, "/lk plan - show the talent plan from the site"), "help lists the commands")
  no_errors(g)
end)

if failures > 0 then
  io.stderr:write(("%d check(s) failed\n"):format(failures))
  os.exit(1)
end
print("all addon checks passed")

-- Logs the scripted character into the stand-in game with the LK-Stats folder given (and the
-- Plans.lua in it), opens /lk plan and prints what the plan panel shows, one line each:
-- the panel's text lines, then "link: " and the calculator link. Errors go to stderr with
-- exit code 1.
--   lua5.1 show_plans.lua <LK-Stats folder>
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local Wow = require("wow")
local Client = require("client")
local Session = require("session")

local folder = assert(arg[1], "usage: lua5.1 show_plans.lua <LK-Stats folder>")
local world = Session.world()
world.player.level = 60
world.talents.groups[1].unspent = 1
local game = Wow.new(world, "forever")
Client.load(game, folder, "LK-Stats")
game.fire("PLAYER_LOGIN")
game.advance(1)
game.slash("/lk plan")
game.advance(1)
if #game.errors > 0 then
  io.stderr:write(table.concat(game.errors, "\n"), "\n")
  os.exit(1)
end
local panel
for _, f in ipairs(game.frames) do
  if f.body then panel = f end
end
if not (panel and panel:IsShown()) then
  io.stderr:write("no plan panel\n")
  os.exit(1)
end
print(panel.body:GetText())
print("link: " .. panel.link:GetText())

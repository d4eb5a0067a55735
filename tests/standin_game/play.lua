-- Plays the scripted evening in the stand-in game and writes the saved files where the game
-- keeps them below a client folder:
--   <folder>/WTF/Account/LARKSPUR/SavedVariables/LK-Stats.lua and LK-Speed.lua
--   <folder>/WTF/Account/LARKSPUR/Dragon's Call/Lyrandel/SavedVariables/LK-Speed.lua
-- for the program's tests to read.
--   lua5.1 play.lua <addons folder> <client folder>
local here = arg[0]:match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local Client = require("client")
local Session = require("session")

local usage = "usage: lua5.1 play.lua <addons folder> <client folder>"
local addons, folder = assert(arg[1], usage), assert(arg[2], usage)
local game, files = Session.evening(addons)
if #game.errors > 0 then
  io.stderr:write(table.concat(game.errors, "\n"), "\n")
  os.exit(1)
end
for _, path in ipairs(Client.write_wtf(folder, "LARKSPUR", "Dragon's Call", "Lyrandel", files)) do
  print(path)
end

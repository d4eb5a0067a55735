#!/bin/sh
# Writes a sample WoW Forever game folder: what LK-Stats and LK-Speed save in a scripted raid
# evening (played by the addons themselves in tests/standin_game's stand-in game), and that
# evening's combat log, yesterday from 21:00 local time, so that the program keeps its pulls.
#
#   tools/make_sample_game.sh "<folder>/World of Warcraft/_forever_"
set -eu
game=${1:?usage: make_sample_game.sh GAME_FOLDER}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$game/Logs"
lua5.1 "$here/tests/standin_game/play.lua" "$here/addons" "$game" >/dev/null
python3 "$here/tools/make_sample_log.py" --start "$(date -d 'yesterday 21:00' +%Y-%m-%dT%H:%M)" \
  --text "$game/Logs/WoWCombatLog-$(date -d yesterday +%m%d%y)_210000.txt"
find "$game" -type f -exec touch -d '2 minutes ago' {} +  # the game wrote them at logout

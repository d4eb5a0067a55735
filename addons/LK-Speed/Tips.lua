-- Levelling tips in chat: rested experience at login, trainer visits, and how a finished
-- level compares with your best time for it. Each tip once; /lkspeed tips turns them off.
local _, ns = ...

local format, type = string.format, type

-- Classes learn new spell ranks at every even level from 2 on.
local TRAINER_LEVELS_FROM = 2

local function Tip(text)
  if ns.account.tips then
    ns.Print(text)
  end
end

local function RestedTip()
  local rested = GetXPExhaustion and GetXPExhaustion()
  local level = UnitLevel("player")
  local maxLevel = (GetMaxPlayerLevel and GetMaxPlayerLevel()) or 60
  if rested and rested > 0 and level < maxLevel then
    Tip(format("you have %s rested experience: kills give double until it is used.", ns.Pace.Short(rested)))
  end
end

local function LevelTips(finished, split)
  local level = finished + 1
  if level >= TRAINER_LEVELS_FROM and level % 2 == 0 then
    Tip(format("level %d: new spell ranks wait at your class trainer.", level))
  end
  local played = type(split) == "table" and split.played
  if type(played) ~= "number" then
    return
  end
  local best, bestChar = ns.Best(finished)
  if best and bestChar ~= ns.charKey and best < played then
    Tip(format("level %d took %s, %s slower than %s.", finished, ns.Pace.Clock(played),
      ns.Pace.Clock(played - best), bestChar))
  else
    Tip(format("level %d took %s, your best yet.", finished, ns.Pace.Clock(played)))
  end
end

ns.OnLogin(RestedTip)
ns.OnLevel(LevelTips)

ns.Command("tips", "turn levelling tips on or off", function()
  ns.account.tips = not ns.account.tips
  ns.Print(ns.account.tips and "tips on." or "tips off.")
end)


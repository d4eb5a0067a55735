-- Pulls: experience per fight, from entering combat to leaving it. The average of the last
-- pulls tells how many more it takes to level.
local _, ns = ...

local ceil = math.ceil

local KEEP = 20 -- pulls in the average

local pulls = {}   -- { xp, seconds }, newest last
local open         -- the fight in progress: { t, gained }

local Pull = {}
ns.Pull = Pull

function Pull.Average()
  if #pulls == 0 then
    return nil
  end
  local sum = 0
  for i = 1, #pulls do
    sum = sum + pulls[i].xp
  end
  return sum / #pulls
end

-- Pulls of average size still needed for the level, or nil without a history.
function Pull.ToLevel()
  local avg = Pull.Average()
  if not avg or avg <= 0 then
    return nil
  end
  return ceil((UnitXPMax("player") - UnitXP("player")) / avg)
end

function Pull.Count()
  return #pulls
end

ns.OnLogin(function()
  ns.On("PLAYER_REGEN_DISABLED", function()
    open = { t = GetTime(), gained = ns.gained }
  end)
  ns.On("PLAYER_REGEN_ENABLED", function()
    if not open then
      return
    end
    -- Kill experience arrives a moment after combat ends; count it then.
    local fight = open
    open = nil
    ns.After(1, function()
      local xp = ns.gained - fight.gained
      if xp > 0 then
        pulls[#pulls + 1] = { xp = xp, seconds = GetTime() - fight.t }
        if #pulls > KEEP then
          table.remove(pulls, 1)
        end
      end
    end)
  end)
end)

-- LK-Speed saved data. Per character it keeps the table of the Swarmdrill addon it replaces
-- (SwarmdrillDB), so level splits recorded by Swarmdrill stay. Account-wide (LKSpeedAccountDB)
-- it keeps the display settings and the best time per level over all your characters.
local addonName, ns = ...

-- The one global besides the saved variables: for /dump, macros and other addons.
LKSpeed = ns

local type, pairs = type, pairs

local GetMetadata = (C_AddOns and C_AddOns.GetAddOnMetadata) or GetAddOnMetadata
ns.name = addonName
ns.version = (GetMetadata and GetMetadata(addonName, "Version")) or "unknown"

local ACCOUNT_DEFAULTS = {
  shown = true,   -- the pace display
  locked = false, -- the pace display ignores the mouse
  tips = true,    -- levelling tips in chat
}

function ns.InitData()
  local account = type(LKSpeedAccountDB) == "table" and LKSpeedAccountDB or {}
  for k, v in pairs(ACCOUNT_DEFAULTS) do
    if type(account[k]) ~= type(v) then
      account[k] = v
    end
  end
  if type(account.best) ~= "table" then
    account.best = {}
  end
  LKSpeedAccountDB = account

  local char = type(SwarmdrillDB) == "table" and SwarmdrillDB or {}
  if type(char.splits) ~= "table" then
    char.splits = {}
  end
  SwarmdrillDB = char

  ns.account, ns.char = account, char
end

-- splits[level] = { played = seconds spent at that level, total = played seconds at the
-- ding, t = Unix time of the ding }. played or total stay empty when they are not known.
function ns.RecordSplit(level, played, total, t)
  ns.char.splits[level] = { played = played, total = total, t = t }
  ns.UpdateBest(level)
end

function ns.UpdateBest(level)
  local split = ns.char.splits[level]
  if type(split) ~= "table" or type(split.played) ~= "number" or split.played <= 0 then
    return
  end
  local best = ns.account.best[level]
  -- This character's own entry is replaced too: its split may just have been corrected.
  if type(best) ~= "table" or type(best.played) ~= "number" or split.played < best.played
      or best.char == ns.charKey then
    ns.account.best[level] = { played = split.played, char = ns.charKey }
  end
end

-- The best time for a level over all characters, or nil.
function ns.Best(level)
  local best = ns.account.best[level]
  if type(best) == "table" and type(best.played) == "number" then
    return best.played, best.char
  end
  return nil
end

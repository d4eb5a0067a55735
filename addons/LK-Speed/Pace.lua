-- Pace arithmetic: experience per hour over a sliding window, time to the next level, and
-- clock texts. No game calls here, so it can be reasoned about (and tested) on its own.
local _, ns = ...

local floor, format, max = math.floor, string.format, math.max

local Pace = {}
ns.Pace = Pace

Pace.WINDOW = 900     -- seconds of history behind the rate
Pace.MIN_SPAN = 60    -- no rate before a minute of samples

-- samples: list of { t = seconds, xp = experience gained so far }, oldest first.
function Pace.New()
  return { samples = {} }
end

-- Keeps the samples of the last WINDOW seconds and, as the base of the rate, the last one
-- before them (experience comes in bursts, so the window alone may hold a single sample).
function Pace.Add(p, t, xp)
  local s = p.samples
  s[#s + 1] = { t = t, xp = xp }
  local cut = 0
  while s[cut + 2] and s[cut + 2].t <= t - Pace.WINDOW do
    cut = cut + 1
  end
  if cut > 0 then
    for i = 1, #s - cut do
      s[i] = s[i + cut]
    end
    for i = #s - cut + 1, #s do
      s[i] = nil
    end
  end
end

-- Experience per hour, measured up to time now; nil until there is enough history.
function Pace.Rate(p, now)
  local s = p.samples
  local first, last = s[1], s[#s]
  if not first then
    return nil
  end
  local span = max(now, last.t) - first.t
  if span < Pace.MIN_SPAN then
    return nil
  end
  return (last.xp - first.xp) * 3600 / span
end

-- Seconds to gain xpLeft at rate (per hour); nil when there is no useful rate.
function Pace.Eta(xpLeft, rate)
  if not rate or rate <= 0 then
    return nil
  end
  return xpLeft * 3600 / rate
end

-- 42 -> "0:42", 3725 -> "1:02:05", 90061 -> "1d 1:01:01"
function Pace.Clock(seconds)
  if not seconds then
    return "-"
  end
  seconds = floor(seconds + 0.5)
  local d = floor(seconds / 86400)
  local h = floor(seconds % 86400 / 3600)
  local m = floor(seconds % 3600 / 60)
  local s = seconds % 60
  local text
  if h > 0 or d > 0 then
    text = format("%d:%02d:%02d", h, m, s)
  else
    text = format("%d:%02d", m, s)
  end
  if d > 0 then
    text = d .. "d " .. text
  end
  return text
end

-- 12345 -> "12.3k"
function Pace.Short(n)
  if not n then
    return "-"
  end
  if n >= 1000000 then
    return format("%.1fM", n / 1000000)
  elseif n >= 1000 then
    return format("%.1fk", n / 1000)
  end
  return format("%d", floor(n + 0.5))
end

-- Talent plans from your guild's site. The Larkspur app replaces this file when you press
-- "Send plans to the game" on the site; until then there is no plan to show.
local _, LK = ...
LK.plans = nil

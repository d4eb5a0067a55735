-- Draws the two addon icons as 32x32 uncompressed 32-bit TGA files (the game needs sizes that
-- are powers of two). Run from this folder: lua5.1 make_icons.lua
-- With --check it compares instead of writing, and fails when an icon differs.
local SIZE = 32

local function tga(pixel)
  local out = {
    -- no id, no colour map, type 2 (uncompressed true colour), origin 0,0
    string.char(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    string.char(SIZE % 256, math.floor(SIZE / 256), SIZE % 256, math.floor(SIZE / 256)),
    string.char(32, 8), -- 32 bits per pixel, 8 of them alpha, rows from the bottom
  }
  for y = SIZE - 1, 0, -1 do
    for x = 0, SIZE - 1 do
      local r, g, b, a = pixel(x, y)
      out[#out + 1] = string.char(b, g, r, a)
    end
  end
  out[#out + 1] = string.rep("\0", 8) .. "TRUEVISION-XFILE.\0"
  return table.concat(out)
end

-- A rounded square in a background colour; inside(x, y) marks the white figure.
local function icon(bg, inside)
  return function(x, y)
    local cx, cy = math.min(x, SIZE - 1 - x), math.min(y, SIZE - 1 - y)
    if cx + cy < 4 then
      return 0, 0, 0, 0
    end
    if inside(x, y) then
      return 250, 250, 245, 255
    end
    local shade = 1 - y / (SIZE * 2.5)
    return math.floor(bg[1] * shade), math.floor(bg[2] * shade), math.floor(bg[3] * shade), 255
  end
end

-- LK-Stats: three rising bars.
local stats = icon({ 40, 70, 140 }, function(x, y)
  local bars = { { 7, 12, 20 }, { 14, 19, 13 }, { 21, 26, 6 } }
  for _, bar in ipairs(bars) do
    if x >= bar[1] and x <= bar[2] and y >= bar[3] and y <= 26 then
      return true
    end
  end
  return false
end)

-- LK-Speed: a chevron pointing right, with a speed line.
local speed = icon({ 170, 100, 20 }, function(x, y)
  local d = math.abs(y - 15.5)
  local shift = (10 - d) * 0.9
  if d <= 10 and x >= 8 + shift and x <= 14 + shift then
    return true
  end
  return x >= 2 and x <= 7 and y >= 14 and y <= 17
end)

local files = { ["LK-Stats/icon.tga"] = tga(stats), ["LK-Speed/icon.tga"] = tga(speed) }
local check = arg[1] == "--check"
local failed = false
for path, bytes in pairs(files) do
  if check then
    local f = io.open(path, "rb")
    local have = f and f:read("*a")
    if f then f:close() end
    if have ~= bytes then
      io.stderr:write(path .. " differs from what make_icons.lua draws\n")
      failed = true
    end
  else
    local f = assert(io.open(path, "wb"))
    f:write(bytes)
    f:close()
  end
end
os.exit(failed and 1 or 0)

-- Loads a SavedVariables file with real Lua 5.1 and prints every global it assigns as one
-- JSON object, in the shape `larkspur --dump-sv` gives, so the two can be compared.
--   lua5.1 dump.lua FILE
-- The shape rules are the reader's: a table whose keys are exactly 1..n is an array, any
-- other table an object; number keys that are whole and below 9e15 are written as integers,
-- other number keys as their shortest round-trip decimal without exponent, boolean keys as
-- "true"/"false", and a text key beats a number key with the same text; texts are UTF-8 with
-- one U+FFFD per ill-formed sequence; infinite numbers are null, and null table entries are
-- left out. Lua itself has no integers, so numbers are printed with 17 significant digits.

local path = assert(arg[1], "usage: lua5.1 dump.lua FILE")
local file = assert(io.open(path, "rb"))
local source = file:read("*a")
file:close()
if source:sub(1, 3) == "\239\187\191" then source = source:sub(4) end -- Lua 5.1 keeps a BOM

local chunk, err = loadstring(source, "=" .. path)
if not chunk then
  io.stderr:write(err, "\n")
  os.exit(2)
end
local globals = {}
setfenv(chunk, globals)
chunk()

local function lossy_utf8(s)
  local out, i, n = {}, 1, #s
  while i <= n do
    local c = s:byte(i)
    local need, lo, hi = -1, 0x80, 0xBF
    if c < 0x80 then need = 0
    elseif c >= 0xC2 and c <= 0xDF then need = 1
    elseif c >= 0xE0 and c <= 0xEF then
      need = 2
      if c == 0xE0 then lo = 0xA0 elseif c == 0xED then hi = 0x9F end
    elseif c >= 0xF0 and c <= 0xF4 then
      need = 3
      if c == 0xF0 then lo = 0x90 elseif c == 0xF4 then hi = 0x8F end
    end
    -- len: the lead byte and the continuation bytes that fit
    local len = 1
    while len <= need do
      local b = s:byte(i + len)
      if not b or b < lo or b > hi then break end
      len, lo, hi = len + 1, 0x80, 0xBF
    end
    if len == need + 1 then out[#out + 1] = s:sub(i, i + need) else out[#out + 1] = "\239\191\189" end
    i = i + len
  end
  return table.concat(out)
end

local function json_string(s)
  local escaped = lossy_utf8(s):gsub('[%c"\\]', function(c)
    if c == '"' or c == "\\" then return "\\" .. c end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. escaped .. '"'
end

local function is_infinite(v)
  return type(v) == "number" and (v == math.huge or v == -math.huge)
end

local function plain_decimal(x)
  local sci
  for digits = 0, 16 do
    sci = string.format("%." .. digits .. "e", x)
    if tonumber(sci) == x then break end
  end
  local sign, first, rest, exponent = sci:match("^(-?)(%d)%.?(%d*)e([-+]%d+)$")
  local digits, e = first .. rest, tonumber(exponent)
  if e >= #digits - 1 then return sign .. digits .. string.rep("0", e - (#digits - 1)) end
  if e >= 0 then return sign .. digits:sub(1, e + 1) .. "." .. digits:sub(e + 2) end
  return sign .. "0." .. string.rep("0", -e - 1) .. digits
end

local function key_text(k)
  if type(k) == "number" then
    if k == math.floor(k) and math.abs(k) < 9e15 then return string.format("%d", k) end
    return plain_decimal(k)
  end
  if type(k) == "boolean" then return tostring(k) end
  if type(k) == "string" then return lossy_utf8(k) end
  error("unsupported table key of type " .. type(k))
end

local encode

local function encode_table(t)
  local count, largest, is_list = 0, 0, true
  for k, v in pairs(t) do
    if not is_infinite(v) then
      count = count + 1
      if type(k) == "number" and k == math.floor(k) and k >= 1 then
        if k > largest then largest = k end
      else
        is_list = false
      end
    end
  end
  if count > 0 and is_list and largest == count then
    local items = {}
    for i = 1, count do items[i] = encode(t[i]) end
    return "[" .. table.concat(items, ",") .. "]"
  end
  local members = {}
  for pass = 1, 2 do -- number keys first, so that text keys win
    for k, v in pairs(t) do
      if not is_infinite(v) and (type(k) == "number") == (pass == 1) then members[key_text(k)] = encode(v) end
    end
  end
  local names = {}
  for name in pairs(members) do names[#names + 1] = name end
  table.sort(names)
  for i, name in ipairs(names) do names[i] = json_string(name) .. ":" .. members[name] end
  return "{" .. table.concat(names, ",") .. "}"
end

encode = function(v)
  local t = type(v)
  if t == "table" then return encode_table(v) end
  if t == "string" then return json_string(v) end
  if t == "boolean" then return tostring(v) end
  if t == "number" then return is_infinite(v) and "null" or string.format("%.17g", v) end
  error("cannot encode a value of type " .. t)
end

io.write(encode_table(globals), "\n")

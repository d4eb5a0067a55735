-- What the game client does around the addons: read a .toc, load its files in order into the
-- game's global table (each file gets the addon name and the addon's own table as `...`),
-- restore the saved variables before ADDON_LOADED, and write them back at logout in the
-- SavedVariables text format.
local Client = {}

local function read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  return text
end

-- The .toc: "## Key: value" lines and the file list, in order.
function Client.read_toc(path)
  local text = read(path)
  if not text then return nil, "cannot read " .. path end
  local toc = { meta = {}, files = {} }
  for line in (text .. "\n"):gmatch("(.-)\r?\n") do
    local key, value = line:match("^##%s*([^:]+):%s*(.-)%s*$")
    if key then
      toc.meta[key] = value
    else
      local file = line:match("^%s*(.-)%s*$")
      if file ~= "" and not file:match("^#") then
        toc.files[#toc.files + 1] = (file:gsub("\\", "/"))
      end
    end
  end
  return toc
end

local function list(value)
  local out = {}
  for item in (value or ""):gmatch("[^,%s]+") do out[#out + 1] = item end
  return out
end
Client.list = list

-- Loads one addon the way the client does. `saved` holds the texts of its saved-variable
-- files from the last session (account-wide and per character; nil where there is none),
-- `replace` swaps a file of
-- the folder for another path, `outOfDate` loads it although its .toc names another
-- interface. Returns the addon's table, or nil and why the client would
-- not load it.
function Client.load(game, dir, name, opts)
  opts = opts or {}
  local toc, err = Client.read_toc(dir .. "/" .. name .. ".toc")
  if not toc then return nil, err end
  local interface = select(4, game.env.GetBuildInfo())
  local fits = false
  for _, v in ipairs(list(toc.meta.Interface)) do
    if tonumber(v) == interface then fits = true end
  end
  -- "Load out of date AddOns" in the game's addon list loads it anyway.
  if not fits and not opts.outOfDate then return nil, "out of date" end

  local ns = {}
  game.addons[name] = { meta = toc.meta, files = toc.files, ns = ns,
    account = list(toc.meta.SavedVariables), perChar = list(toc.meta.SavedVariablesPerCharacter) }
  for _, file in ipairs(toc.files) do
    local path = (opts.replace and opts.replace[file]) or (dir .. "/" .. file)
    local chunk, loadErr = loadfile(path)
    if not chunk then
      game.errors[#game.errors + 1] = loadErr
    else
      setfenv(chunk, game.env)
      local ok, runErr = xpcall(function() chunk(name, ns) end, function(e) return debug.traceback(tostring(e), 2) end)
      if not ok then game.errors[#game.errors + 1] = runErr end
    end
  end
  local saved = opts.saved or {}
  for i = 1, table.maxn(saved) do
    if saved[i] then Client.restore(game, saved[i]) end
  end
  game.fire("ADDON_LOADED", name)
  return ns
end

-- Runs a saved-variables file in a sandbox and hands its globals to the game.
function Client.restore(game, text)
  local chunk = assert(loadstring(text, "=SavedVariables"))
  local box = {}
  setfenv(chunk, box)
  chunk()
  for k, v in pairs(box) do game.env[k] = v end
end

------------------------------------------------------------------------------------------
-- The SavedVariables text format, as the client writes it: one assignment per variable,
-- tables opened on their own line and indented by tabs, ["key"] = value, entries, list
-- items written in order with a "-- [n]" comment, and a comma after every entry.

local function quote(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    return ("\\%03d"):format(c:byte())
  end) .. '"'
end

local function number(n)
  if n ~= n or n == math.huge or n == -math.huge then
    error("saved variables hold a number the game cannot write: " .. tostring(n))
  end
  if n == math.floor(n) and math.abs(n) < 2 ^ 53 then
    return ("%d"):format(n)
  end
  local short = ("%.14g"):format(n)
  if tonumber(short) == n then return short end
  return ("%.17g"):format(n)
end

local function scalar(v)
  local t = type(v)
  if t == "string" then return quote(v) end
  if t == "number" then return number(v) end
  if t == "boolean" then return tostring(v) end
  return nil
end

local function key_order(a, b)
  local ta, tb = type(a), type(b)
  if ta ~= tb then
    local rank = { number = 1, string = 2, boolean = 3 }
    return rank[ta] < rank[tb]
  end
  if ta == "boolean" then return (not a) and b end
  return a < b
end

local function write_table(out, t, depth)
  local pad = string.rep("\t", depth + 1)
  out[#out + 1] = "{\n"
  local n = 0
  while t[n + 1] ~= nil do n = n + 1 end
  for i = 1, n do
    local v = t[i]
    if type(v) == "table" then
      out[#out + 1] = pad
      write_table(out, v, depth + 1)
      out[#out + 1] = (", -- [%d]\n"):format(i)
    elseif scalar(v) then
      out[#out + 1] = ("%s%s, -- [%d]\n"):format(pad, scalar(v), i)
    end
  end
  local keys = {}
  for k in pairs(t) do
    local inList = type(k) == "number" and k >= 1 and k <= n and k == math.floor(k)
    if not inList and scalar(k) then keys[#keys + 1] = k end
  end
  table.sort(keys, key_order)
  for _, k in ipairs(keys) do
    local v = t[k]
    if type(v) == "table" then
      out[#out + 1] = ("%s[%s] = "):format(pad, scalar(k))
      write_table(out, v, depth + 1)
      out[#out + 1] = ",\n"
    elseif scalar(v) then
      out[#out + 1] = ("%s[%s] = %s,\n"):format(pad, scalar(k), scalar(v))
    end
  end
  out[#out + 1] = string.rep("\t", depth) .. "}"
end

-- The text of one saved-variables file holding the given globals.
function Client.dump(env, names)
  local out = {}
  for _, name in ipairs(names) do
    local v = env[name]
    out[#out + 1] = name .. " = "
    if type(v) == "table" then
      write_table(out, v, 0)
    else
      out[#out + 1] = scalar(v) or "nil"
    end
    out[#out + 1] = "\n"
  end
  return table.concat(out)
end

-- Logs out: PLAYER_LOGOUT, then every addon's saved variables as file texts:
-- files[addon] = { account = text, perChar = text or nil }.
function Client.logout(game)
  game.fire("PLAYER_LOGOUT")
  local files = {}
  for name, addon in pairs(game.addons) do
    files[name] = {
      account = #addon.account > 0 and Client.dump(game.env, addon.account) or nil,
      perChar = #addon.perChar > 0 and Client.dump(game.env, addon.perChar) or nil,
    }
  end
  return files
end

-- Writes the files where the game keeps them below the client folder:
-- WTF/Account/<account>/SavedVariables/<addon>.lua and, per character,
-- WTF/Account/<account>/<realm>/<character>/SavedVariables/<addon>.lua.
function Client.write_wtf(root, account, realm, character, files)
  local accountDir = root .. "/WTF/Account/" .. account
  local charDir = accountDir .. "/" .. realm .. "/" .. character
  local written = {}
  for name, f in pairs(files) do
    for kind, text in pairs(f) do
      local dir = (kind == "account" and accountDir or charDir) .. "/SavedVariables"
      assert(os.execute(("mkdir -p '%s'"):format(dir:gsub("'", "'\\''"))) == 0, "cannot create " .. dir)
      local path = dir .. "/" .. name .. ".lua"
      local out = assert(io.open(path, "wb"))
      out:write(text)
      out:close()
      written[#written + 1] = path
    end
  end
  table.sort(written)
  return written
end

return Client

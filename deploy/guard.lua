-- Runs for every request before any program starts (lighttpd.conf: magnet.attract-raw-url-to).
-- Answers itself, with a status, what must not go further; returns nothing for a request that
-- may go on. Only the programs under /cgi-bin/ are checked: the page's files and the security
-- contact hold nothing secret and are served to anyone whose Host passes.
--
-- 1. Cross-site requests. A browser sends Origin with every request that is not a GET or HEAD
--    (a form POST, a text/plain POST, any fetch), also where it sends no Sec-Fetch-Site
--    (plain HTTP at a LAN address or a name). Origin must then be this request's own scheme and
--    Host. Comparing with the Host the request itself carries holds at any address or name of
--    the device without a list of them, and refuses a page at another bare address (which a
--    pattern for "any IP address" let through). "null" (a sandboxed page, a page that sends no
--    referrer) names nothing and is refused. Plain clients (curl, scripts) send no Origin.
-- 2. No change by GET or HEAD: a link or an image can reach aerkind with a query, and aerkind
--    takes its list only from a POSTed upload, so such a request is refused here; a login
--    never travels in a URL.
-- 3. The session (login on): every program but the login program runs only for a request
--    whose __Host-session cookie names a live session file in HTTP_SESSION_DIR (the login
--    program makes them, see docs/deploy.md). Anything else gets 401 with an empty body.
-- 4. Programs in flight: at most so many at once, per client and in all, counted over the
--    requests lighttpd holds right now (a request that ends, however it ends, no longer
--    counts). Over a cap: 503 with Retry-After, and no program starts.

local r = lighty.r
local attr = r.req_attr
local path = attr["uri.path"] or ""

if path:find("^/cgi%-bin/") == nil then
  return
end

local method = attr["request.method"] or ""
local reading = method == "GET" or method == "HEAD"

local function refuse(status)
  r.resp_body.set({ "" })
  return status
end

-- "scheme://host[:port]" in lower case, the scheme's default port left out.
local function origin_of(scheme, host)
  scheme = scheme:lower()
  host = host:lower()
  if (scheme == "http" and host:sub(-3) == ":80") or (scheme == "https" and host:sub(-4) == ":443") then
    host = host:gsub(":%d+$", "")
  end
  return scheme .. "://" .. host
end

local origin = r.req_header["Origin"]
if origin ~= nil then
  local scheme, host = origin:match("^(https?)://([^/]+)$")
  local own = r.req_header["Host"]
  if scheme == nil or own == nil or origin_of(scheme, host) ~= origin_of(attr["uri.scheme"] or "", own) then
    return refuse(403)
  end
end
local query = attr["uri.query"] or ""
if reading and query ~= "" and (path == "/cgi-bin/aerkind" or path == "/cgi-bin/login") then
  return refuse(403)
end

-- The value of the first cookie of this name, or nil.
local function cookie(name)
  local header = r.req_header["Cookie"]
  if header == nil then
    return nil
  end
  return (";" .. header):match(";%s*" .. name:gsub("%-", "%%-") .. "=([^;]*)")
end

-- A token as the login program writes it: 43 base64url characters (32 random bytes).
local function token_form(value)
  return value ~= nil and #value == 43 and value:find("^[A-Za-z0-9_%-]+$") ~= nil
end

local login_on = os.getenv("HTTP_LOGIN") ~= "off"
local login_program = path == "/cgi-bin/login"

-- The session's file: one line "IDLE_EXPIRY ABSOLUTE_EXPIRY IDLE_SECONDS TAG NAME\n", 20, 20, 10,
-- 16 and 64 characters. Opened for each request (never lighttpd's stat cache, which would keep a
-- deleted session alive for a while) and checked for being a regular file of that length by
-- seeking to its end, which a pipe or a device refuses. NAME is the file's own name: this Lua
-- can neither open without following a link nor tell a link from a file, so a link that the
-- web server's user planted at a session's name reaches whatever it points to; that file is
-- admitted and written only if it names itself as this very session. Returns the session's key
-- for the caps.
local line_size = 135
local function live_session()
  local token = cookie("__Host-session")
  local dir = os.getenv("HTTP_SESSION_DIR")
  if not token_form(token) or dir == nil or dir:sub(1, 1) ~= "/" then
    return nil
  end
  local name = lighty.c.md("sha256", token):lower()
  local file = io.open(dir .. "/" .. name, "r+")
  if file == nil then
    return nil
  end
  local idle_text, absolute, idle_seconds
  if file:seek("end") == line_size and file:seek("set", 0) == 0 then
    local line = file:read(line_size) or ""
    local tag, own_name
    idle_text, absolute, idle_seconds, tag, own_name =
      line:match("^(%d+) (%d+) (%d+) ([0-9a-f]+) ([0-9a-f]+)\n$")
    if own_name ~= name or #idle_text ~= 20 or #absolute ~= 20 or #idle_seconds ~= 10 or #tag ~= 16 then
      idle_text = nil
    end
  end
  if idle_text == nil then
    file:close()
    return nil
  end
  local idle = math.tointeger(tonumber(idle_text))
  absolute = math.tointeger(tonumber(absolute))
  idle_seconds = math.tointeger(tonumber(idle_seconds))
  if idle == nil or absolute == nil or idle_seconds == nil then
    file:close()
    return nil
  end
  local now = lighty.c.time()
  -- A lighttpd with 32-bit time past 2038 reads a clock that wrapped: its times cannot be
  -- compared, so the file's existence decides, and the sweep (64-bit time) enforces the
  -- expiries. The same bytes written again set the file's modification time, which the sweep
  -- takes as the last use.
  local ok = true
  if now < 1 or now == 4294967295 then
    file:seek("set", 0)
    ok = file:write(idle_text) ~= nil
  elseif idle <= now or absolute <= now then
    ok = false
  elseif idle < now + idle_seconds - 30 then
    local refreshed = math.min(now + idle_seconds, absolute)
    if refreshed > idle then
      file:seek("set", 0)
      ok = file:write(string.format("%020d", refreshed)) ~= nil
    end
  end
  ok = file:close() and ok
  if not ok then
    return nil
  end
  return "session " .. name
end

-- A client's key for the caps: an IPv4 address on its own, an IPv6 /64 as one.
local function address_key(address)
  if address:find(":", 1, true) == nil then
    return address
  end
  local mapped = address:lower():match("^::ffff:(%d+%.%d+%.%d+%.%d+)$")
  if mapped ~= nil then
    return mapped
  end
  address = address:gsub("%%.*$", "")
  local function groups(text)
    local list = {}
    for group in text:gmatch("[^:]+") do
      list[#list + 1] = tonumber(group, 16) or 0
    end
    return list
  end
  local head, tail = address:match("^(.-)::(.*)$")
  local list
  if head == nil then
    list = groups(address)
  else
    list = groups(head)
    local rest = groups(tail)
    for _ = 1, 8 - #list - #rest do
      list[#list + 1] = 0
    end
    for _, group in ipairs(rest) do
      list[#list + 1] = group
    end
  end
  return string.format("%x:%x:%x:%x::/64", list[1] or 0, list[2] or 0, list[3] or 0, list[4] or 0)
end

local key
if login_on and not login_program then
  key = live_session()
  if key == nil then
    r.resp_header["WWW-Authenticate"] = 'Session realm="GNSS receiver"'
    return refuse(401)
  end
else
  -- The login program keeps its own count of guesses; a browser that has logged in before
  -- carries a device cookie, counted on its own so that an attacker at the owner's address
  -- cannot take the owner's turn. Its signature is the login program's to check.
  local device = login_on and cookie("__Host-device") or nil
  if token_form(device) then
    key = "device " .. device
  else
    key = "address " .. address_key(attr["request.remote-addr"] or "")
  end
end

-- The caps. Each program is a process of its own; a few people use the page, and one page
-- runs at most 8 requests at once (HTTP/2's streams per connection, a browser's connections).
-- With the login on, requests without a session (login attempts) may hold only half of all, so
-- a flood of them leaves room for the logged-in owner.
local caps = { session = 8, address = 8, device = 2 }
local all_cap, sessionless_cap = 32, 16
local kind = key:match("^%a+")
-- A request admitted here is in one of these stages until its program's answer starts (an
-- HTTP/2 POST stays in "readpost" while its program runs).
local running = { ["req-end"] = true, ["readpost"] = true, ["handle-req"] = true }
local own, all, sessionless = 0, 0, 0
for request in lighty.server.irequests() do
  local held = request.req_env["GUARD_KEY"]
  if held ~= nil and running[request.req_attr["request.stage"]] then
    all = all + 1
    if held == key then
      own = own + 1
    end
    if held:find("^session ") == nil then
      sessionless = sessionless + 1
    end
  end
end
if own >= caps[kind] or all >= all_cap or (login_on and kind ~= "session" and sessionless >= sessionless_cap) then
  -- lighttpd drops every header but WWW-Authenticate from an error answer with an empty body:
  -- a body keeps Retry-After, and it reads as a failure to a client that ignores the status.
  r.resp_header["Retry-After"] = "1"
  r.resp_header["Content-Type"] = "application/json"
  r.resp_body.set({ '{ "Res": -1 }' })
  return 503
end
-- Marks the request as holding its place while its program runs (lighttpd passes it to the
-- program's environment as well, where nothing reads it).
r.req_env["GUARD_KEY"] = key

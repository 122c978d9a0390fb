-- Runs for every request before the login is checked and before any program starts
-- (lighttpd.conf: magnet.attract-raw-url-to). Answers itself, with a status, what must not go
-- further; returns nothing for a request that may go on.
--
-- 1. Cross-site requests. A browser sends Origin with every request that is not a GET or HEAD
--    (a form POST, a text/plain POST, any fetch), also where it sends no Sec-Fetch-Site
--    (plain HTTP at a LAN address or a name). Origin must then be this request's own scheme and
--    Host. Comparing with the Host the request itself carries holds at any address or name of
--    the device without a list of them, and refuses a page at another bare address (which a
--    pattern for "any IP address" let through). "null" (a sandboxed page, a page that sends no
--    referrer) names nothing and is refused. Plain clients (curl, scripts) send no Origin.
-- 2. No change by GET or HEAD: a link or an image can reach aerkind with a query, and aerkind
--    takes its list only from a POSTed upload, so such a request is refused here.
-- 3. First use (the login is on and the daemon has written no login yet, because the stored
--    password is empty): only the first-use page and its path to credset are served, and a
--    visit to the page is sent there. Once a login exists, the first-use path is closed.

local r = lighty.r
local attr = r.req_attr
local path = attr["uri.path"] or ""
local method = attr["request.method"] or ""
local reading = method == "GET" or method == "HEAD"

local function refuse(status)
  r.resp_body.set({ "" })
  return status
end

local function redirect(to)
  r.resp_header["Location"] = to
  r.resp_body.set({ "" })
  return 302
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

local program = path:find("^/cgi%-bin/") ~= nil or path == "/first-use/credset"

if program then
  local origin = r.req_header["Origin"]
  if origin ~= nil then
    local scheme, host = origin:match("^(https?)://([^/]+)$")
    local own = r.req_header["Host"]
    if scheme == nil or own == nil or origin_of(scheme, host) ~= origin_of(attr["uri.scheme"] or "", own) then
      return refuse(403)
    end
  end
  if reading and path == "/cgi-bin/aerkind" and (attr["uri.query"] or "") ~= "" then
    return refuse(403)
  end
end

-- The login: on unless the deploy setting says "off". The user file is the daemon's: missing
-- or empty while the stored password is empty. Without the login there is no first use.
local first_use = false
if os.getenv("HTTP_LOGIN") ~= "off" then
  first_use = true
  local file = io.open(os.getenv("HTTP_USER_FILE") or "", "r")
  if file ~= nil then
    first_use = (file:seek("end") or 0) == 0
    file:close()
  end
end

-- The first-use page's own files, and its path to credset (a POST only).
local first_use_files = {
  ["/first-use/"] = true, ["/first-use/index.html"] = true,
  ["/first-use/first-use.js"] = true, ["/first-use/first-use.css"] = true,
}
local first_use_path = path:find("^/first%-use/") ~= nil
if first_use then
  if (first_use_files[path] and reading) or (path == "/first-use/credset" and method == "POST") then
    return
  end
  if reading and (path == "/" or path == "/index.html") then
    return redirect("/first-use/")
  end
  return refuse(403)
end
if first_use_path then
  if reading and (path == "/first-use/" or path == "/first-use/index.html") then
    return redirect("/")
  end
  return refuse(403)
end

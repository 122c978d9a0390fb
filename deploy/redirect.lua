-- The plain-HTTP port of a device that speaks HTTPS (lighttpd.conf): every request is sent to
-- the same path on the HTTPS port of the name or address it was sent to, and nothing is served.
local r = lighty.r
local host = r.req_header["Host"]
if host == nil or host == "" then
  return 400
end
-- host-strict has checked the name; its port, if any, is this plain one.
host = host:gsub(":%d+$", "")
local port = os.getenv("HTTP_PORT") or "443"
if port ~= "443" then
  host = host .. ":" .. port
end
r.resp_header["Location"] = "https://" .. host .. (r.req_attr["request.uri"] or "/")
r.resp_body.set({ "" })
return 301

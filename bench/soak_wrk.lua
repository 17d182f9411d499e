-- wrk script for the soak: alternates /status and /blocks, each connection pausing between
-- requests so that the readers load the nodes without starving everything else.
local paths = {"/status", "/blocks?limit=20"}
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[n % #paths + 1])
end
delay = function()
  return 25
end

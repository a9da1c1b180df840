-- wrk script: requests the picture addresses given after "--" in turn, each thread
-- starting at its own one, so that every connection asks for all of them.
local addresses = {}
local position = 1
local threads = 0

function setup(thread)
  thread:set("first", threads)  -- a global in that thread's own Lua state
  threads = threads + 1
end

function init(args)
  for i, address in ipairs(args) do
    addresses[i] = address
  end
  position = (first or 0) % math.max(#addresses, 1) + 1
end

function request()
  local address = addresses[position]
  position = position % #addresses + 1
  return wrk.format("GET", address)
end

-- One line for scripts/bench.sh: replies, and those that failed (socket errors and
-- statuses other than 2xx/3xx).
function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format("wrk-summary requests=%d seconds=%.3f failed=%d\n", summary.requests,
    summary.duration / 1e6, errors.connect + errors.read + errors.write + errors.status + errors.timeout))
end

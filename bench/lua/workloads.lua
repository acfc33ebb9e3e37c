-- The interpreter benchmark's four workloads in Lua 5.4, as the reference.
-- Usage: lua5.4 workloads.lua <arith|vector|calls|fields> <iterations>
-- Prints the seconds of processor time spent in the workload loop alone.
-- Each loop has the shape of the game program's: a counter compared at the
-- bottom of a while loop, floats in locals, an entity as a table of fields.

local workload, n = arg[1], tonumber(arg[2])

local function arith(n)
  local x, y, i = 1.0, 0.0, 0.0
  while true do
    x = x * 1.0001 + 0.5
    y = y - x / 3
    i = i + 1
    if not (i < n) then break end
  end
  return y
end

local function vector(n)
  local vx, vy, vz = 0.0, 0.0, 0.0
  local dx, dy, dz, s = 1.0, 2.0, 3.0, 0.25
  local i = 0.0
  while true do
    vx, vy, vz = vx + dx * s, vy + dy * s, vz + dz * s
    local dot = vx * dx + vy * dy + vz * dz
    if dot > 1000000 then vx, vy, vz = vx * 0.5, vy * 0.5, vz * 0.5 end
    i = i + 1
    if not (i < n) then break end
  end
  return vx
end

local function add3(a, b, c)
  local t = a + b
  t = t + c
  return t
end

local function calls(n)
  local s, i = 0.0, 0.0
  while true do
    s = add3(s, i, 1)
    i = i + 1
    if not (i < n) then break end
  end
  return s
end

local function fields(n)
  local e = {health = 0.0, ox = 0.0, oy = 0.0, oz = 0.0, vx = 1.0, vy = 2.0, vz = 3.0}
  local i = 0.0
  while true do
    e.health = e.health + 1
    e.ox, e.oy, e.oz = e.ox + e.vx, e.oy + e.vy, e.oz + e.vz
    i = i + 1
    if not (i < n) then break end
  end
  return e.health
end

local run = ({arith = arith, vector = vector, calls = calls, fields = fields})[workload]
local start = os.clock()
local result = run(n)
local seconds = os.clock() - start
io.write(string.format("%.9f %s\n", seconds, tostring(result)))

-- Bunnymark in LÖVE, the same as bench/bunnymark's Hash mode: N bunnies with
-- gravity inside 1280x720, moved by the same rules and the same random
-- sequence, each a table drawn with love.graphics.draw (LÖVE batches
-- consecutive draws of one texture itself).
--
--   love bench/love_bunnymark N [MODE]
--
-- MODE (the workloads of bench/bunnymark_love.py, default hash):
--   hash      the bunnies drawn into the window
--   textures  bunny i drawn with image (i + frame) mod 64 of sprites/bunnyK.png
--   target    the bunnies drawn into a 1280x720 canvas cleared every frame,
--             the canvas drawn scaled by 0.75 at (160, 90)
--   labels    N labels of the font "font.ttf" at 14 pixels whose text
--             changes every frame, on a grid of 40 columns
--
-- The loop runs like the Moonforge engine's: updates on a 60 Hz schedule,
-- back to back when behind, then one draw; an absolute-time sleep when
-- ahead. Figures go to stderr, unbuffered, with CLOCK_MONOTONIC nanoseconds:
--   startup-trace first_frame NS          after the first present
--   stats NS FRAMES UPDATES LOGIC_NS      cumulative, every quarter second

local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } mf_timespec;
int clock_gettime(int clk_id, mf_timespec *tp);
int clock_nanosleep(int clk_id, int flags, const mf_timespec *request, mf_timespec *remain);
]]
local ts = ffi.new("mf_timespec")
local function mono_ns()
  ffi.C.clock_gettime(1, ts) -- CLOCK_MONOTONIC
  return tonumber(ts.tv_sec) * 1000000000 + tonumber(ts.tv_nsec)
end

-- Sleeps until an absolute CLOCK_MONOTONIC time: no spinning, no drift.
local until_ts = ffi.new("mf_timespec")
local function sleep_until(ns)
  until_ts.tv_sec = math.floor(ns / 1000000000)
  until_ts.tv_nsec = ns - until_ts.tv_sec * 1000000000
  while ffi.C.clock_nanosleep(1, 1, until_ts, nil) ~= 0 do end -- TIMER_ABSTIME; retry on EINTR
end

local SCREEN_W, SCREEN_H = 1280, 720
local BUNNY_W, BUNNY_H = 32, 32
local MAX_X, MAX_Y = SCREEN_W - BUNNY_W, SCREEN_H - BUNNY_H
local GRAVITY = 0.5

local image
local images = {}
local canvas
local font
local mode = "hash"
local count = 0
local frame = 0
local bunnies = {}
local seed = 12345

-- The bench game's linear congruential sequence, exact in doubles: the
-- multiplier is split so that no product exceeds 2^53.
local function random()
  local hi, lo = 16838, 20077 -- 1103515245 = 16838 * 65536 + 20077
  seed = ((seed * hi) % 2147483648 * 65536 + seed * lo + 12345) % 2147483648
  return seed / 2147483648
end

function love.load(args)
  count = tonumber(args[1]) or 1000
  mode = args[2] or "hash"
  image = love.graphics.newImage("sprites/bunny.png")
  if mode == "textures" then
    for k = 0, 63 do
      images[k] = love.graphics.newImage(string.format("sprites/bunny%d.png", k))
    end
  elseif mode == "target" then
    canvas = love.graphics.newCanvas(SCREEN_W, SCREEN_H)
  elseif mode == "labels" then
    font = love.graphics.newFont("font.ttf", 14)
    love.graphics.setFont(font)
    return
  end
  for i = 1, count do
    local x = random() * MAX_X
    local y = MAX_Y - random() * 200
    local dx = random() * 10 - 5
    local dy = random() * 5
    bunnies[i] = { x = x, y = y, w = BUNNY_W, h = BUNNY_H, dx = dx, dy = dy }
  end
end

function love.update()
  if mode == "labels" then return end
  for i = 1, #bunnies do
    local b = bunnies[i]
    local x = b.x + b.dx
    local y = b.y + b.dy
    local dy = b.dy - GRAVITY
    if x > MAX_X then
      b.dx = -b.dx
      x = MAX_X
    elseif x < 0 then
      b.dx = -b.dx
      x = 0
    end
    if y < 0 then
      dy = -dy * 0.85
      if random() > 0.5 then dy = dy + random() * 6 end
      y = 0
    elseif y > MAX_Y then
      dy = 0
      y = MAX_Y
    end
    b.x = x
    b.y = y
    b.dy = dy
  end
end

local function draw_bunnies()
  -- The bench game's y axis points up from the bottom edge.
  local draw = love.graphics.draw
  if mode == "textures" then
    for i = 1, #bunnies do
      local b = bunnies[i]
      draw(images[(i - 1 + frame) % 64], b.x, SCREEN_H - b.h - b.y)
    end
    return
  end
  for i = 1, #bunnies do
    local b = bunnies[i]
    draw(image, b.x, SCREEN_H - b.h - b.y)
  end
end

function love.draw()
  frame = frame + 1
  if mode == "labels" then
    local print = love.graphics.print
    for i = 0, count - 1 do
      print(tostring((i + frame) % 1000), (i % 40) * 32, SCREEN_H - 14 - math.floor(i / 40) * 14)
    end
  elseif mode == "target" then
    love.graphics.setCanvas(canvas)
    love.graphics.clear(1, 1, 1, 0)
    draw_bunnies()
    love.graphics.setCanvas()
    love.graphics.draw(canvas, 160, 90, 0, 0.75, 0.75)
  else
    draw_bunnies()
  end
end

function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  local period = 1000000000 / 60
  local next_step = mono_ns()
  local next_stats = next_step
  local frames, updates, logic_ns = 0, 0, 0
  local err = io.stderr
  return function()
    love.event.pump()
    for name, a in love.event.poll() do
      if name == "quit" then return a or 0 end
    end
    -- Every update that is due, back to back; a schedule more than a
    -- second behind starts again from now.
    local t0 = mono_ns()
    if t0 - next_step > 1000000000 then next_step = t0 end
    repeat
      love.update(1 / 60)
      updates = updates + 1
      next_step = next_step + period
    until next_step > mono_ns()
    logic_ns = logic_ns + (mono_ns() - t0)
    love.graphics.origin()
    love.graphics.clear(0, 0, 0, 1)
    love.draw()
    love.graphics.present()
    frames = frames + 1
    local now = mono_ns()
    if frames == 1 then
      err:write(string.format("startup-trace first_frame %.0f\n", now))
    end
    if now >= next_stats then
      err:write(string.format("stats %.0f %d %d %.0f\n", now, frames, updates, logic_ns))
      next_stats = now + 250000000
    end
    if next_step > mono_ns() then sleep_until(next_step) end
  end
end

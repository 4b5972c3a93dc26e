# Workload for the profile-guided mruby build: scripts/build_mruby.sh runs it
# with an instrumented mruby and compiles the interpreter again with the
# counts, so the code paths that game logic takes get the compiler's care.
# It stands for a game's tick: entities in Hashes and in objects moved and
# tested every frame, arrays of numbers, collections walked with blocks,
# labels built from strings, and the churn of short-lived Hashes. Nothing is
# timed or checked here; it must simply run to the end.

W = 1280
H = 720
GRAVITY = 0.4

# Entities as Hashes with Symbol keys, the most common shape in games.
class HashWorld
  def initialize n
    @seed = 7
    @entities = Array.new(n) do |i|
      { x: rnd * W, y: rnd * H, w: 16 + i % 16, h: 16, dx: rnd * 6 - 3, dy: rnd * 4,
        path: "sprites/e#{i % 4}.png", angle: 0, alive: true, kind: i % 2 == 0 ? :ship : :rock }
    end
  end

  def rnd
    @seed = (@seed * 1103515245 + 12345) % 2147483648
    @seed / 2147483648.0
  end

  def tick out
    @entities.each do |e|
      next unless e[:alive]
      e[:x] += e[:dx]
      e[:y] += e[:dy]
      e[:dy] -= GRAVITY
      if e[:x] < 0 || e[:x] > W - e[:w]
        e[:dx] = -e[:dx]
        e[:x] = e[:x].clamp(0, W - e[:w])
      end
      if e[:y] < 0
        e[:dy] = -e[:dy] * 0.9
        e[:y] = 0
      end
      e[:angle] = (e[:angle] + 3) % 360
      case e[:kind]
      when :ship then out << e
      when :rock then out << e if e[:y] < H
      end
    end
    @entities.count { |e| e[:kind] == :ship && e[:alive] }
  end

  def hits rect
    @entities.select do |e|
      e[:x] < rect[:x] + rect[:w] && rect[:x] < e[:x] + e[:w] &&
        e[:y] < rect[:y] + rect[:h] && rect[:y] < e[:y] + e[:h]
    end
  end
end

# Entities as objects with accessors and methods taking arguments and blocks.
class Body
  attr_accessor :x, :y, :vx, :vy, :r

  def initialize x, y, vx, vy, r
    @x = x
    @y = y
    @vx = vx
    @vy = vy
    @r = r
  end

  def step dt, drag: 0.99
    @vx *= drag
    @vy = (@vy - GRAVITY * dt) * drag
    @x += @vx * dt
    @y += @vy * dt
    self
  end

  def touches? other
    dx = other.x - @x
    dy = other.y - @y
    dx * dx + dy * dy < (@r + other.r) ** 2
  end

  def each_corner
    yield @x - @r, @y - @r
    yield @x + @r, @y - @r
    yield @x + @r, @y + @r
    yield @x - @r, @y + @r
  end
end

Point = Struct.new(:x, :y)

def object_world frames
  bodies = Array.new(400) { |i| Body.new(i * 3 % W, i * 7 % H, (i % 5) - 2.0, (i % 3) * 1.5, 4 + i % 6) }
  touching = 0
  frames.times do |f|
    bodies.each { |b| b.step(1.0, drag: f % 2 == 1 ? 0.98 : 0.99) }
    bodies.each_with_index do |b, i|
      j = i + 1
      while j < bodies.size && j < i + 8
        touching += 1 if b.touches?(bodies[j])
        j += 1
      end
    end
    corners = []
    bodies.first(20).each { |b| b.each_corner { |cx, cy| corners << Point.new(cx, cy) } }
    bodies = bodies.sort_by(&:y) if f % 10 == 0
    bodies.reject! { |b| b.y < -1000 }
  end
  touching
end

# Rectangles and colours as Arrays; integer and float arithmetic.
def array_world frames
  rects = Array.new(2000) { |i| [i % W, (i * 13) % H, 8, 8, 255, i % 256, 0] }
  frames.times do |f|
    i = 0
    while i < rects.size
      r = rects[i]
      r[0] = (r[0] + 1) % W
      r[1] = (r[1] + f % 3) % H
      r[5] = (r[5] + 1) & 255
      i += 1
    end
    rects.map { |r| r[0] * 0.5 + Math.sin(r[1] * 0.01) }.max
    rects.min_by { |r| r[1] }
    rects.partition { |r| r[0] > W / 2 }
  end
end

# Labels and look-ups by String keys.
def text_world frames
  scores = Hash.new(0)
  names = %w(ada bob cyd dee eve fox)
  log = []
  frames.times do |f|
    names.each_with_index do |n, i|
      scores[n] += (f * i) % 7
      label = "#{n.capitalize}: #{scores[n]} pts (#{format('%.1f', scores[n] / (f + 1.0))} avg)"
      log << label
      log << label.upcase.split(':').first + " " + i.to_s if i == 0
    end
    log.shift(log.size - 50) if log.size > 50
    log.join("\n").size
    scores.to_a.sort_by { |_, v| -v }.map(&:first).first(3)
    names.map(&:to_sym).include?(:eve)
  end
  scores
end

# Per-frame Hashes that live one frame, and the occasional rescued error.
def churn frames
  kept = nil
  frames.times do |f|
    frame = Array.new(300) { |i| { x: i, y: f, text: "t#{i}", r: 255, g: i % 256, b: 0 } }
    kept = frame.each_slice(50).map { |s| s.inject(0) { |a, h| a + h[:x] } }
    begin
      raise ArgumentError, "bad #{f}" if f % 25 == 0
    rescue ArgumentError => e
      kept << e.message.size
    end
  end
  kept
end

world = HashWorld.new(5000)
out = []
120.times do |f|
  out.clear
  world.tick(out)
  world.hits(x: f * 8, y: 100, w: 64, h: 64) if f % 4 == 0
end
object_world(150)
array_world(150)
text_world(3000)
churn(400)

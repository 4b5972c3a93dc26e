-- LÖVE side of the side-by-side bunnymark (bench/bunnymark_love.py): a
-- 1280x720 window without vsync, the modules a small 2D game loads.
function love.conf(t)
  t.identity = nil
  t.console = false
  t.window.title = "LOVE bunnymark"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.window.resizable = false
  t.modules.physics = false
  t.modules.video = false
end

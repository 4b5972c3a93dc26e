// The engine's own assets (the fallback font "font.ttf" and the console's
// "console-logo.png"), embedded into the executable at build time as a ZIP
// archive, so the executable runs without files beside it.
#pragma once

// Where the embedded files can always be read, whatever shadows them.
#define ENGINE_ASSETS_DIR "moonforge-engine"

// Mounts the embedded archive at the end of the search path (a file of the
// same name in the game, beside the executable or in an appended archive
// wins) and again under ENGINE_ASSETS_DIR. Call after every other mount.
// 1 on success; 0 with the reason in SDL's error text.
int engine_assets_mount(void);

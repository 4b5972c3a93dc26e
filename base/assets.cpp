// Embedded engine assets: the build packs the fallback font and the console
// logo into a ZIP archive (scripts/make_engine_assets.py) whose bytes the
// assembler includes here; PhysFS reads the archive from memory. Depends on
// PhysFS and SDL's error text.
#include "base/assets.h"

#include <SDL.h>
#include <physfs.h>

#include "engine_assets_hash.h"   // generated with the archive

// The archive's bytes, between two symbols; the path comes from the build.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global engine_assets_zip\n"
    "engine_assets_zip:\n"
    ".incbin \"" MOONFORGE_ENGINE_ASSETS "\"\n"
    ".global engine_assets_zip_end\n"
    "engine_assets_zip_end:\n"
    ".previous\n");

// Names the archive's content in the compiled object (see the header).
extern "C" const char engine_assets_sha256[] = ENGINE_ASSETS_SHA256;

extern "C" const unsigned char engine_assets_zip[];
extern "C" const unsigned char engine_assets_zip_end[];

int engine_assets_mount(void)
{
    const PHYSFS_uint64 size = (PHYSFS_uint64)(engine_assets_zip_end - engine_assets_zip);
    if (!PHYSFS_mountMemory(engine_assets_zip, size, nullptr, "moonforge-engine-assets.zip", nullptr, 1) ||
        !PHYSFS_mountMemory(engine_assets_zip, size, nullptr, "moonforge-engine-assets-dir.zip", ENGINE_ASSETS_DIR,
                            1))
        return SDL_SetError("Couldn't mount the engine's own assets: %s",
                            PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode())),
               0;
    return 1;
}

"""Packs the engine's own assets into the ZIP archive the executable embeds.

    python3 scripts/make_engine_assets.py <output.zip> <output.h> <name>=<file> ...

Entries are stored uncompressed with a fixed time stamp, so the same inputs
always give the same bytes. The header holds the archive's SHA-256: the
embedding source includes it, so a compiler cache, which never sees the
bytes the assembler includes, still tells two archives apart.
"""

import hashlib
import sys
import zipfile


def main(argv):
    if len(argv) < 4 or any("=" not in a for a in argv[3:]):
        sys.stderr.write(__doc__)
        return 2
    with zipfile.ZipFile(argv[1], "w", compression=zipfile.ZIP_STORED) as z:
        for pair in argv[3:]:
            name, path = pair.split("=", 1)
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    with open(argv[1], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(argv[2], "w") as f:
        f.write('#define ENGINE_ASSETS_SHA256 "%s"\n' % digest)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

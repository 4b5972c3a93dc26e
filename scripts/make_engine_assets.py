"""Packs the engine's own assets into the ZIP archive the executable embeds.

    python3 scripts/make_engine_assets.py <output.zip> <name>=<file> ...

Entries are stored uncompressed with a fixed time stamp, so the same inputs
always give the same bytes (and ccache can reuse the embedding object).
"""

import sys
import zipfile


def main(argv):
    if len(argv) < 3 or any("=" not in a for a in argv[2:]):
        sys.stderr.write(__doc__)
        return 2
    with zipfile.ZipFile(argv[1], "w", compression=zipfile.ZIP_STORED) as z:
        for pair in argv[2:]:
            name, path = pair.split("=", 1)
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env bash
# Writes a single-file build of a game: the stripped executable (which
# carries the engine's font and console logo) with the game folder's
# contents appended as a ZIP archive ("app/main.rb" at the archive's root).
#   scripts/package.sh <moonforge executable> <game dir> <output file>
# A release build carries the production marker
# ("metadata/moonforge_production_build"): it logs at info level and writes
# its logs and saves into the player's per-user data folder, never beside
# itself. DEV=1 in the environment makes a development build instead.
# Development leftovers stay out of the archive: logs/, tmp/, hidden files
# and whatever "metadata/package_exclude.txt" lists (one pattern a line,
# relative to the game folder; "dir/" means the whole folder; "#" starts a
# comment). Files the game wrote while it ran in development (saves, logs,
# replays; listed in tmp/written_files.txt) are named with a warning when
# they would be packed: players would start with the developer's copies.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: [DEV=1] $0 <moonforge executable> <game dir> <output file>" >&2; exit 2; }
exe=$1 game=$2 out=$3
[ -f "$exe" ] || { echo "package: no executable at '$exe'" >&2; exit 1; }
[ -f "$game/app/main.rb" ] || { echo "package: '$game' is not a game directory (no app/main.rb)" >&2; exit 1; }
marker=metadata/moonforge_production_build
dev=${DEV:-0}
[ "$dev" = 0 ] || [ "$dev" = 1 ] || { echo "package: DEV must be 0 or 1, not '$dev'" >&2; exit 2; }

excludes=('logs/*' 'tmp/*' '.*' '*/.*' 'metadata/package_exclude.txt' "$marker")
if [ -f "$game/metadata/package_exclude.txt" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=$(printf '%s' "$line" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
    case $line in
      ''|'#'*) continue ;;
      /*|*..*) echo "package: ignoring exclusion '$line' (patterns are relative to the game folder)" >&2; continue ;;
      */) excludes+=("${line}*") ;;
      *) excludes+=("$line" "$line/*") ;;
    esac
  done < "$game/metadata/package_exclude.txt"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Strip first: stripping rewrites the file and would drop an appended archive.
cp "$exe" "$work/moonforge"
strip "$work/moonforge"
(cd "$game" && zip -q -r -X "$work/game.zip" . -x "${excludes[@]}")
written="$game/tmp/written_files.txt"
if [ -f "$written" ]; then
  packed=$(zip -sf "$work/game.zip" | sed -n 's/^  //p')
  while IFS= read -r name || [ -n "$name" ]; do
    [ -n "$name" ] || continue
    if grep -qxF -- "$name" <<<"$packed"; then
      echo "package: warning: $name was written by the game while it ran (a save, log or replay);" \
           "players would start with your copy. To leave it out, add it (or its folder, like saves/)" \
           "to metadata/package_exclude.txt." >&2
    fi
  done < "$written"
fi
if [ "$dev" = 0 ]; then
  mkdir -p "$work/release/metadata"
  echo "This game was packaged as a release build." > "$work/release/$marker"
  (cd "$work/release" && zip -q -X "$work/game.zip" "$marker")
fi
cat "$work/moonforge" "$work/game.zip" > "$work/packaged"
# Make the archive's offsets count from the start of the combined file.
zip -q -A "$work/packaged"
mkdir -p "$(dirname "$out")"
install -m 755 "$work/packaged" "$out"
if [ "$dev" = 0 ]; then
  echo "package: wrote $out (release build)"
else
  echo "package: wrote $out (development build)"
fi

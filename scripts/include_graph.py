#!/usr/bin/env python3
"""Prints the include graph between the top-level source folders and its
cycles: one line per folder with the folders it includes (and how many
files include each), then every pair of folders that include each other and
the cycles (the first 20). Exit status 1 when there is a cycle.

    python3 scripts/include_graph.py [--files] [repo]

--files also lists, for each edge, the files whose #include makes it."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/[^"]+"', re.M)


def folders(repo):
    out = []
    for name in sorted(os.listdir(repo)):
        path = os.path.join(repo, name)
        if name.startswith(".") or name in ("build", "tests", "bench") or not os.path.isdir(path):
            continue
        if any(f.endswith((".cpp", ".h")) for f in os.listdir(path)):
            out.append(name)
    return out


def graph(repo):
    dirs = folders(repo)
    edges = {d: {} for d in dirs}
    for d in dirs:
        for f in sorted(os.listdir(os.path.join(repo, d))):
            if not f.endswith((".cpp", ".h", ".def")):
                continue
            with open(os.path.join(repo, d, f), encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for target in INCLUDE.findall(text):
                if target != d and target in edges:
                    edges[d].setdefault(target, []).append(f"{d}/{f}")
    return edges


def cycles(edges):
    """Every elementary cycle, each reported once from its smallest folder."""
    found = []

    def walk(start, node, path, seen):
        for nxt in sorted(edges[node]):
            if nxt == start:
                found.append(path + [start])
            elif nxt > start and nxt not in seen:
                walk(start, nxt, path + [nxt], seen | {nxt})

    for start in sorted(edges):
        walk(start, start, [start], {start})
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_files = "--files" in sys.argv
    repo = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    edges = graph(repo)
    for d in sorted(edges):
        parts = [f"{t}({len(files)})" for t, files in sorted(edges[d].items())]
        print(f"{d:10} -> {' '.join(parts) if parts else '(nothing)'}")
        if show_files:
            for t, files in sorted(edges[d].items()):
                print(f"    {t}: {' '.join(sorted(set(files)))}")
    pairs = [(a, b) for a in sorted(edges) for b in sorted(edges[a]) if a < b and a in edges[b]]
    print(f"folders that include each other: {len(pairs)}")
    for a, b in pairs:
        print(f"  {a} <-> {b}")
    found = cycles(edges)
    print(f"cycles: {len(found)}")
    for c in found[:20]:
        print("  " + " -> ".join(c))
    if len(found) > 20:
        print(f"  ... and {len(found) - 20} more")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""JSON and XML to script values against Python.

Writes a tile-map-like JSON file and XML file of about 20 MB and 40 MB,
parses each with bench_formats (the engine's readers into mruby values, best
of three) and with Python's json.loads and xml.etree.ElementTree.fromstring
(best of three, from memory as well), and prints the times and the ratios
engine / Python (goal: under 1.0) and 40 MB / 20 MB (goal: about 2, no
quadratic growth).

    python3 bench/formats.py [path/to/bench_formats]
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def make_json(target_bytes, seed):
    rnd = random.Random(seed)
    layers, size = [], 0
    while size < target_bytes:
        layer = {
            "name": "layer%d" % len(layers),
            "visible": rnd.random() < 0.8,
            "opacity": round(rnd.random(), 3),
            "offset": [rnd.randint(-500, 500), rnd.randint(-500, 500)],
            "data": [rnd.randint(0, 4096) for _ in range(400)],
            "objects": [{"id": rnd.randint(1, 10 ** 9), "type": rnd.choice(["coin", "enemy", "door", "spawn"]),
                         "x": rnd.uniform(0, 4000), "y": rnd.uniform(0, 4000), "props": None,
                         "label": "\u00e9t\u00e9 %d" % rnd.randint(0, 99)} for _ in range(20)],
        }
        layers.append(layer)
        size += len(json.dumps(layer))
    return json.dumps({"version": 1, "width": 4000, "height": 4000, "layers": layers})


def make_xml(target_bytes, seed):
    rnd = random.Random(seed)
    parts, size = ['<?xml version="1.0" encoding="UTF-8"?>\n<map version="1.0" width="4000" height="4000">\n'], 0
    n = 0
    while size < target_bytes:
        rows = ",".join(str(rnd.randint(0, 4096)) for _ in range(400))
        objs = "".join('  <object id="%d" type="%s" x="%.3f" y="%.3f"><property name="label" value="&#233;t&#233; %d"/>'
                       '</object>\n' % (rnd.randint(1, 10 ** 9), rnd.choice(["coin", "enemy", "door"]),
                                        rnd.uniform(0, 4000), rnd.uniform(0, 4000), rnd.randint(0, 99))
                       for _ in range(20))
        chunk = ('<layer name="layer%d" opacity="%.3f">\n <data encoding="csv">%s</data>\n'
                 ' <objectgroup>\n%s </objectgroup>\n <!-- layer %d -->\n</layer>\n') % (n, rnd.random(), rows, objs, n)
        parts.append(chunk)
        size += len(chunk)
        n += 1
    parts.append("</map>\n")
    return "".join(parts)


def best_of(fn, runs=3):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        value = fn()
        t = (time.perf_counter() - t0) * 1000
        del value
        best = t if best is None else min(best, t)
    return best


def engine_ms(binary, kind, path):
    out = subprocess.run([binary, kind, path, "3"], capture_output=True, text=True, timeout=3600)
    if out.returncode != 0:
        sys.exit("bench_formats failed: " + out.stderr)
    return float(out.stdout.strip())


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bench_formats")
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for kind, make, py in (("json", make_json, lambda t: json.loads(t)),
                               ("xml", make_xml, lambda t: ET.fromstring(t))):
            for mb in (20, 40):
                text = make(mb * 1000 * 1000, mb)
                data = text.encode("utf-8")
                path = os.path.join(tmp, "%d.%s" % (mb, kind))
                with open(path, "wb") as f:
                    f.write(data)
                ours = engine_ms(binary, kind, path)
                theirs = best_of(lambda: py(data if kind == "xml" else text))
                results[(kind, mb)] = (ours, theirs)
                print("%-4s %2d MB (%5.1f MB): engine %8.1f ms   Python %8.1f ms   ratio %.2f (goal < 1.0)"
                      % (kind, mb, len(data) / 1e6, ours, theirs, ours / theirs))
        for kind in ("json", "xml"):
            growth = results[(kind, 40)][0] / results[(kind, 20)][0]
            print("%-4s 40 MB / 20 MB engine time: %.2f (goal about 2.0)" % (kind, growth))


if __name__ == "__main__":
    main()

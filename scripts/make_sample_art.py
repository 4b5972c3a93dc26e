#!/usr/bin/env python3
"""Draws the sample game's images (samples/mygame/sprites/*.png) and makes
its sounds (samples/mygame/sounds/*.wav).

    python3 scripts/make_sample_art.py [output directory]
    python3 scripts/make_sample_art.py --console-logo <output file>

Every image is drawn from shapes in unit coordinates, so the "@200" twin of
the ship is a true double-resolution drawing rather than an enlargement.
Edges are smoothed by 4 x 4 supersampling. The PNG files hold their pixels
in stored (uncompressed) deflate blocks: the bytes depend on nothing but
this script, whatever zlib build runs it, so a rerun reproduces the
committed files exactly. Only the standard library is used.
"""

import math
import os
import struct
import sys
import zlib

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
DEFAULT_OUTPUT = os.path.join(SOURCE, "samples", "mygame", "sprites")
DEFAULT_SOUND_OUTPUT = os.path.join(SOURCE, "samples", "mygame", "sounds")

SUPERSAMPLE = 4


# ---------------------------------------------------------------------------
# PNG writing

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _stored_zlib(data):
    """A zlib stream of stored deflate blocks (at most 65535 bytes each)."""
    out = bytearray(b"\x78\x01")
    pos = 0
    while True:
        block = data[pos:pos + 65535]
        pos += len(block)
        final = 1 if pos >= len(data) else 0
        out += struct.pack("<BHH", final, len(block), len(block) ^ 0xFFFF) + block
        if final:
            break
    out += struct.pack(">I", zlib.adler32(data) & 0xFFFFFFFF)
    return bytes(out)


def png_bytes(width, height, rgba):
    """8-bit RGBA PNG; rgba holds rows from the top, 4 bytes per pixel."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)  # filter type: none
        raw += rgba[y * stride:(y + 1) * stride]
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", _stored_zlib(bytes(raw))) + _chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# Drawing: a picture is a list of (shape, colour) layers, later layers on top.
# Shapes answer whether a point (unit coordinates, y down) is inside.

def polygon(*points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x1, y1, x2, y2):
    return lambda x, y: x1 <= x < x2 and y1 <= y < y2


def render(size, layers):
    """Rasterises layers into a size x size RGBA buffer (straight alpha)."""
    w, h = size
    out = bytearray(w * h * 4)
    n = SUPERSAMPLE
    for py in range(h):
        for px in range(w):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / w
                    y = (py + (sy + 0.5) / n) / h
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        r += colour[0] * colour[3]
                        g += colour[1] * colour[3]
                        b += colour[2] * colour[3]
                        a += colour[3]
            i = (py * w + px) * 4
            if a > 0:
                out[i:i + 4] = bytes((round(r / a), round(g / a), round(b / a), round(a / (n * n))))
    return out


def ship_layers():
    """A small ship pointing right (angle 0), with transparent surroundings."""
    hull = (205, 214, 232, 255)
    wing = (86, 118, 204, 255)
    trim = (255, 212, 84, 255)
    glass = (120, 222, 255, 255)
    flame = (255, 150, 40, 255)
    return [
        (polygon((0.13, 0.40), (0.00, 0.50), (0.13, 0.60)), flame),
        (polygon((0.60, 0.40), (0.26, 0.02), (0.10, 0.02), (0.22, 0.40)), wing),
        (polygon((0.60, 0.60), (0.26, 0.98), (0.10, 0.98), (0.22, 0.60)), wing),
        (polygon((0.96, 0.50), (0.26, 0.20), (0.12, 0.50), (0.26, 0.80)), hull),
        (rect(0.30, 0.47, 0.80, 0.53), trim),
        (circle(0.62, 0.50, 0.10), glass),
    ]


def star_pixels(size):
    """A soft white-gold glow with four spikes; alpha fades to the edge."""
    out = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            dx = (px + 0.5) / size - 0.5
            dy = (py + 0.5) / size - 0.5
            d = math.hypot(dx, dy) * 2
            glow = max(0.0, 1.0 - d) ** 2
            spike = max(0.0, 1.0 - d) * max(0.0, 1.0 - min(abs(dx), abs(dy)) * size / 1.5)
            a = min(1.0, glow + spike)
            i = (py * size + px) * 4
            out[i:i + 4] = bytes((255, 244, round(200 + 55 * glow), round(255 * a)))
    return out


def tile_layers():
    """An opaque deck plate: a bevelled panel with two rivets."""
    edge = (46, 52, 78, 255)
    light = (92, 102, 140, 255)
    plate = (64, 72, 104, 255)
    rivet = (150, 160, 196, 255)
    return [
        (rect(0.0, 0.0, 1.0, 1.0), edge),
        (rect(0.06, 0.06, 0.94, 0.94), light),
        (rect(0.12, 0.12, 0.94, 0.94), plate),
        (circle(0.25, 0.25, 0.06), rivet),
        (circle(0.75, 0.75, 0.06), rivet),
    ]


def images():
    """File name -> (width, height, RGBA bytes)."""
    return {
        "ship.png": (32, 32, render((32, 32), ship_layers())),
        "ship@200.png": (64, 64, render((64, 64), ship_layers())),
        "star.png": (16, 16, star_pixels(16)),
        "tile.png": (32, 32, render((32, 32), tile_layers())),
    }


def console_logo_layers():
    """The console's logo: a rounded dark tile with a prompt chevron and cursor."""
    tile = (24, 30, 48, 255)
    rim = (94, 170, 248, 255)
    prompt = (120, 222, 255, 255)
    cursor = (187, 21, 6, 255)
    r = 0.16

    def rounded(inset):
        lo, hi, rr = inset, 1.0 - inset, r - inset * 0.5
        body = rect(lo + rr, lo, hi - rr, hi)
        middle = rect(lo, lo + rr, hi, hi - rr)
        corners = [circle(lo + rr, lo + rr, rr), circle(hi - rr, lo + rr, rr),
                   circle(lo + rr, hi - rr, rr), circle(hi - rr, hi - rr, rr)]
        return lambda x, y: body(x, y) or middle(x, y) or any(c(x, y) for c in corners)

    return [
        (rounded(0.0), rim),
        (rounded(0.06), tile),
        (polygon((0.20, 0.26), (0.32, 0.26), (0.56, 0.50), (0.32, 0.74), (0.20, 0.74), (0.44, 0.50)), prompt),
        (rect(0.56, 0.66, 0.82, 0.76), cursor),
    ]


def write_console_logo(path):
    """Writes the console logo PNG (shipped next to the executable)."""
    size = 64
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(size, size, render((size, size), console_logo_layers())))
    print("wrote %s (%d x %d)" % (path, size, size))
# ---------------------------------------------------------------------------
# Sounds

SOUND_RATE = 44100


def click_samples():
    """A short click: a falling 1.8 kHz chirp over a burst of noise, both fading fast.

    The noise comes from a fixed linear congruential generator and every
    sample is rounded to 16 bits, so the bytes are the same on every run.
    """
    n = SOUND_RATE * 60 // 1000
    seed = 12345
    out = []
    phase = 0.0
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        noise = seed / 0x3FFFFFFF - 1.0
        t = i / n
        phase += 2 * math.pi * (1800 - 900 * t) / SOUND_RATE
        value = (0.55 * math.sin(phase) + 0.35 * noise * (1 - t)) * (1 - t) ** 3
        out.append(max(-32767, min(32767, round(value * 32767))))
    return out


def wav_bytes(samples, rate=SOUND_RATE):
    """16-bit mono PCM in a RIFF WAVE file."""
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sounds():
    """File name -> WAV bytes."""
    return {"click.wav": wav_bytes(click_samples())}


def main(argv):
    if len(argv) == 3 and argv[1] == "--console-logo":
        write_console_logo(argv[2])
        return 0
    out_dir = os.path.abspath(argv[1]) if len(argv) > 1 else DEFAULT_OUTPUT
    os.makedirs(out_dir, exist_ok=True)
    for name, (w, h, rgba) in sorted(images().items()):
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(png_bytes(w, h, rgba))
        print("wrote %s (%d x %d)" % (path, w, h))
    # Sounds go to the game's sounds/ folder, or beside the images when an
    # output directory is given.
    sound_dir = out_dir if len(argv) > 1 else DEFAULT_SOUND_OUTPUT
    os.makedirs(sound_dir, exist_ok=True)
    for name, data in sorted(sounds().items()):
        path = os.path.join(sound_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        print("wrote %s (%d bytes)" % (path, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Audio benchmark: makes a 3-minute Ogg Vorbis and MP3 file with sox and
lame, then runs bench_audio on them, which prints in one run:

- decoding speed of each file as a multiple of real time;
- mixing cost of 32 simultaneous sources on SDL's disk driver without
  pacing: frames mixed per second of CPU, and the share of one core that
  real-time playback takes (goal: under 5%);
- the cost of one reconciliation pass of args.audio with 32 live entries
  whose settings do not change (goal: under 50 microseconds), and the Ruby
  objects it allocates (goal: none).

    python3 bench/audio.py [path/to/bench_audio]
"""

import os
import shutil
import subprocess
import sys
import tempfile

SECONDS = 180


def main(argv):
    exe = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join("build", "bench_audio"))
    for tool in ("sox", "lame"):
        if not shutil.which(tool):
            print("%s is needed (scripts/deps.sh installs it)" % tool)
            return 1
    work = tempfile.mkdtemp(prefix="mf-audio-bench-")
    try:
        # A chord that moves, so the encoders have something to work on.
        synth = ["synth", str(SECONDS), "sine", "220-880", "sine", "330-440", "sine", "550", "vol", "0.3"]
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "long.ogg"] + synth, cwd=work, check=True)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "long.wav"] + synth, cwd=work,
                       check=True)
        subprocess.run(["lame", "--quiet", "long.wav", "long.mp3"], cwd=work, check=True)
        return subprocess.run(["nice", exe, work]).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Sound through the real executable: args.audio entries start, follow and
stop sounds, and what was mixed is captured by SDL's disk audio driver
(raw float32 stereo frames) and measured: which tone played (its frequency,
from zero crossings), in what order, for how long and how loud.

Sound fixtures are made by sox and lame, which the set-up installs.
"""

import array
import math
import os
import random
import re
import shutil
import subprocess
import unittest

from harness import SOURCE, EngineTestCase, game_results, messages

RUN_TIMEOUT = 60.0

# Builds sine tones and a producer in Ruby for the fixture games.
RUBY_HELPERS = r'''
RATE = 44100

def sine(freq, seconds, amplitude = 0.5)
  Array.new((seconds * RATE).to_i) { |i| Math.sin(2 * Math::PI * freq * i / RATE) * amplitude }
end

# Hands over 2048-frame chunks of a sine until seconds have been produced.
class Tone
  def initialize(freq, seconds)
    @freq = freq
    @left = (seconds * RATE).to_i
    @i = 0
  end

  def call
    return nil if @left <= 0
    n = @left < 2048 ? @left : 2048
    @left -= n
    i = @i
    @i += n
    Array.new(n) { |k| Math.sin(2 * Math::PI * @freq * (i + k) / RATE) * 0.5 }
  end
end
'''


def tool(name):
    path = shutil.which(name)
    if not path:
        raise AssertionError("%s is needed to make the sound fixtures (scripts/deps.sh installs it)" % name)
    return path


def make_sounds(sounds_dir):
    """The fixture sounds: tones as WAV, Ogg and MP3, a 48 kHz WAV, a 24-bit WAV and random bytes."""
    os.makedirs(sounds_dir, exist_ok=True)
    sox, lame = tool("sox"), tool("lame")

    def run(*argv):
        subprocess.run(argv, check=True, cwd=sounds_dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    run(sox, "-n", "-r", "44100", "-c", "1", "-b", "16", "a.wav", "synth", "0.4", "sine", "440", "vol", "0.5")
    run(sox, "-n", "-r", "44100", "-c", "2", "b.ogg", "synth", "0.4", "sine", "660", "vol", "0.5")
    run(sox, "-n", "-r", "44100", "-c", "1", "-b", "16", "c_src.wav", "synth", "0.4", "sine", "880", "vol", "0.5")
    run(lame, "--quiet", "c_src.wav", "c.mp3")
    run(sox, "-n", "-r", "44100", "-c", "1", "-b", "16", "short.wav", "synth", "0.2", "sine", "440")
    run(sox, "-n", "-r", "48000", "-c", "1", "-b", "16", "hi.wav", "synth", "0.3", "sine", "440")
    run(sox, "-n", "-r", "44100", "-c", "1", "-b", "24", "deep.wav", "synth", "0.3", "sine", "440")
    rng = random.Random(7)
    with open(os.path.join(sounds_dir, "noise.ogg"), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(30000)))


def read_capture(path):
    """The left channel of a raw float32 stereo capture."""
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if data.itemsize != 4:
        raise AssertionError("float32 expected")
    return data[0::2]


WINDOW = 4096
HOP = 2048


def tone_windows(samples, rate, threshold=0.02):
    """(start seconds, frequency, rms) of windows where one tone sounds throughout.

    The frequency comes from the first and last zero crossing and the count in
    between; a window counts only when each of its quarters is loud, so
    windows at the edge of a tone do not give half frequencies.
    """
    out = []
    quarter = WINDOW // 4
    for start in range(0, len(samples) - WINDOW, HOP):
        seg = samples[start:start + WINDOW]
        quarters = [math.sqrt(sum(v * v for v in seg[q * quarter:(q + 1) * quarter]) / quarter) for q in range(4)]
        if min(quarters) < threshold:
            continue
        crossings = []
        for i in range(1, WINDOW):
            a, b = seg[i - 1], seg[i]
            if a < 0 <= b:
                crossings.append(i - 1 + (-a) / (b - a))
        if len(crossings) < 3:
            continue
        freq = (len(crossings) - 1) / ((crossings[-1] - crossings[0]) / rate)
        rms = math.sqrt(sum(v * v for v in seg) / WINDOW)
        out.append((start / rate, freq, rms))
    return out


def silent_at(samples, rate, t0, t1, threshold=1e-3):
    lo, hi = int(t0 * rate), int(t1 * rate)
    seg = samples[lo:hi]
    return not seg or max(abs(v) for v in seg) < threshold


def classify(windows, tones, tolerance=0.03):
    """Windows labelled with the nearest expected tone within tolerance (others dropped)."""
    out = []
    for start, freq, rms in windows:
        best = min(tones, key=lambda t: abs(freq - t))
        if abs(freq - best) <= best * tolerance:
            out.append((start, best, rms))
    return out


def runs(labelled):
    """Consecutive windows of one tone as [tone, first start, last start, [rms...]]."""
    out = []
    for start, tone, rms in labelled:
        if out and out[-1][0] == tone and start - out[-1][2] <= 2 * HOP / 44100.0 + 1e-6:
            out[-1][2] = start
            out[-1][3].append(rms)
        else:
            out.append([tone, start, start, [rms]])
    return out


def groups(found):
    """Consecutive runs of one tone together: [tone, [runs...]] (a loop's restarts or a pause split a tone)."""
    out = []
    for r in found:
        if out and out[-1][0] == r[0]:
            out[-1][1].append(r)
        else:
            out.append([r[0], [r]])
    return out


def db(a, b):
    return 20 * math.log10(a / b)


def mean(values):
    return sum(values) / len(values)


class AudioTest(EngineTestCase):
    def run_game(self, main_rb, driver="disk", env=None):
        box = self.sandbox()
        game = box.game("game", "basic", files={"app/main.rb": RUBY_HELPERS + main_rb})
        make_sounds(os.path.join(game, "sounds"))
        capture = box.path("capture.raw")
        overrides = {"SDL_AUDIODRIVER": driver}
        if driver == "disk":
            overrides["SDL_DISKAUDIOFILE"] = capture
        overrides.update(env or {})
        result = box.run(["game"], env=box.env(**overrides), timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("* EXCEPTION", result.stdout, result.stdout)
        rate = None
        for m in messages(result.lines, "Engine"):
            found = re.match(r"Audio: (\S+) driver, (\d+) Hz stereo", m)
            if found:
                rate = int(found.group(2))
        self.assertIsNotNone(rate, result.stdout)
        samples = read_capture(capture) if driver == "disk" else None
        return result, samples, rate

    def test_file_formats_static_samples_and_a_producer_play_in_order(self):
        result, samples, rate = self.run_game(r'''
def tick args
  t = Kernel.tick_count
  a = args.audio
  a[:wav] = { input: "sounds/a.wav" } if t == 10
  a[:ogg] = { input: "sounds/b.ogg" } if t == 50
  a[:mp3] = { input: "sounds/c.mp3" } if t == 90
  a[:static] = { input: [1, RATE, sine(330, 0.4)] } if t == 130
  a[:producer] = { input: [1, RATE, Tone.new(1100, 0.4)] } if t == 170
  puts "R producer=#{[a[:producer][:length], a[:producer][:playlength]].inspect}" if t == 175
  puts "R left=#{a.keys.inspect}" if t == 230
  args.orb.request_quit if t == 232
end
''')
        tones = [440, 660, 880, 330, 1100]
        found = runs(classify(tone_windows(samples, rate), tones))
        self.assertEqual([r[0] for r in found], tones, found)
        for tone, first, last, _ in found:
            # Each lasts 0.4 s: windows fully inside it span 0.4 s less one window.
            self.assertGreater(last - first + WINDOW / rate, 0.25, (tone, found))
            self.assertLess(last - first, 0.5, (tone, found))
        answers = game_results(result.lines)
        self.assertEqual(answers["producer"], "[0.0, 0.0]")
        self.assertEqual(answers["left"], "[]")

    def test_looping_gain_master_volume_and_pause(self):
        result, samples, rate = self.run_game(r'''
def tick args
  t = Kernel.tick_count
  a = args.audio
  $loop ||= sine(500, 0.25)
  a[:loop] = { input: [1, RATE, $loop], looping: true } if t == 10
  a.delete(:loop) if t == 70
  a[:full] = { input: [1, RATE, sine(600, 0.3)] } if t == 100
  a[:half] = { input: [1, RATE, sine(700, 0.3)], gain: 0.5 } if t == 130
  if t == 160
    a.volume = 0.5
    a[:master] = { input: [1, RATE, sine(800, 0.3)] }
  end
  a.volume = 1.0 if t == 190
  a[:nilgain] = { input: [1, RATE, sine(1000, 0.3)], gain: nil } if t == 195
  a[:falsegain] = { input: [1, RATE, sine(1200, 0.3)], gain: false } if t == 225
  puts "R falsegain=#{a[:falsegain][:playtime] > 0}" if t == 235
  a[:pause] = { input: [1, RATE, sine(900, 0.6)] } if t == 255
  a[:pause][:paused] = true if t == 270
  puts "R paused_at=#{a[:pause][:playtime]}" if t == 272
  puts "R still=#{a[:pause][:playtime]}" if t == 298
  a[:pause][:paused] = false if t == 300
  args.orb.request_quit if t == 350
end
''')
        self.assertEqual(game_results(result.lines)["falsegain"], "true")
        answers = game_results(result.lines)
        self.assertEqual(answers["paused_at"], answers["still"])
        found = runs(classify(tone_windows(samples, rate, threshold=0.01),
                              [500, 600, 700, 800, 900, 1000, 1200]))
        grouped = groups(found)
        self.assertEqual([g[0] for g in grouped], [500, 600, 700, 800, 1000, 900], found)
        by_tone = {tone: parts for tone, parts in grouped}

        # The 0.25 s loop repeats for about a second (restarted by the engine
        # each time it ends), then stops with its key.
        loop = by_tone[500]
        self.assertGreater(loop[-1][2] - loop[0][1], 0.6, found)
        # Half a second passes between deleting the key and the next sound:
        # the 0.3 s before that sound's first full window (less a hop for its
        # start) are silent.
        next_start = by_tone[600][0][1]
        self.assertTrue(silent_at(samples, rate, next_start - 0.35, next_start - HOP / rate - 0.01), found)

        full = mean(by_tone[600][0][3])
        self.assertAlmostEqual(db(mean(by_tone[700][0][3]), full), -6.02, delta=1.0)
        self.assertAlmostEqual(db(mean(by_tone[800][0][3]), full), -6.02, delta=1.0)
        self.assertAlmostEqual(db(mean(by_tone[1000][0][3]), full), 0.0, delta=1.0)
        self.assertNotIn(1200, by_tone)

        # Paused for half a second, then resumed where it stopped: two parts
        # with silence between them, about 0.6 s of tone in all.
        pause = by_tone[900]
        self.assertEqual(len(pause), 2, found)
        gap = pause[1][1] - (pause[0][2] + WINDOW / rate)
        self.assertGreater(gap, 0.25, found)
        heard = sum(r[2] - r[1] + WINDOW / rate for r in pause)
        self.assertAlmostEqual(heard, 0.6, delta=0.2)

    def test_entry_contract_over_ticks(self):
        result, _, _ = self.run_game(r'''
def tick args
  t = Kernel.tick_count
  a = args.audio
  if t == 1
    a[:file] = { input: "sounds/a.wav" }
    a[:missing] = { input: "sounds/missing.wav" }
    a[:noise] = { input: "sounds/noise.ogg" }
    a[:deep] = { input: "sounds/deep.wav" }
    a[:two] = { input: [2, 44100] }
    a[:nonhash] = "sounds/a.wav"
    a[:nilproducer] = { input: [2, 44100, -> { nil }] }
    a[:number] = { input: 42 }
    a[:nul] = { input: "sounds/a.wav\0x" }
    a[:badsamples] = { input: [1, 44100, [0.1, :x, 0.2]] }
    a[:raiser] = { input: [1, 44100, -> { raise "boom" }] }
    a[:loopraiser] = { input: [1, 44100, -> { raise "again" }], looping: true }
    a[:loop] = { input: "sounds/short.wav", looping: true }
    a[:hi1] = { input: "sounds/hi.wav" }
    a[:reenter] = { input: [1, 44100, -> { args.audio.sync!; sine(300, 0.1) }] }
    a[:gone] = { input: "sounds/c.mp3" }
    puts "R draw_sync=#{[args.orb.ffi_draw.update_simulation_audio_state, a[:file][:cptr].class].inspect}"
  end
  if t == 2
    f = a[:file]
    puts "R file=#{[f[:cptr].class, f[:length], f[:playlength], f[:playtime].class].inspect}"
    puts "R failed=#{%i[missing noise deep two nonhash nilproducer number nul badsamples raiser loopraiser].select { |k| a.key?(k) }.inspect}"
    a[:hi2] = { input: "sounds/hi.wav" }
    a[:copy] = f.dup
    a[:fresh] = f.merge(cptr: FFI::CPtr.new)
    a[:seekneg] = { input: "sounds/a.wav" }
    a[:seekend] = { input: "sounds/a.wav" }
    a[:seekloop] = { input: "sounds/a.wav", looping: true }
    a.delete(:gone)
  end
  if t == 4
    f = a[:file]
    puts "R copies=#{[a[:copy][:cptr].equal?(f[:cptr]), a[:fresh][:cptr].equal?(f[:cptr]), a[:copy][:cptr].class, a[:fresh][:cptr].class].inspect}"
    a[:seekneg][:playtime] = -1
    a[:seekend][:playtime] = 100
    a[:seekloop][:playtime] = 100
    f[:playtime] = 0.25
  end
  if t == 5
    puts "R seeks=#{[a[:seekneg][:playtime] < 0.1, a.key?(:seekend), a[:seekloop][:playtime] < 0.1, a[:file][:playtime] >= 0.25].inspect}"
    $start = a[:seekneg][:playtime]
  end
  $playtimes ||= []
  $playtimes << a[:seekneg][:playtime] if t >= 5 && t <= 15 && a[:seekneg]
  $loops ||= {}
  c = a[:loop] && a[:loop][:cptr]
  $loops[c.object_id] = true if c
  if t == 70
    puts "R moving=#{$playtimes.each_cons(2).all? { |x, y| y >= x } && $playtimes.last > $playtimes.first}"
    puts "R loop=#{[a.key?(:loop), $loops.size >= 2].inspect}"
    puts "R finished=#{%i[file copy fresh seekneg seekloop].map { |k| a.key?(k) }.inspect}"
    puts "R reenter=#{a.key?(:reenter)}"
  end
  args.orb.request_quit if t == 72
end
''', driver="dummy")
        answers = game_results(result.lines)
        # Lengths are single-precision seconds.
        self.assertRegex(answers["file"], r"^\[FFI::CPtr, 0\.4(0000\d*)?, 0\.4(0000\d*)?, Float\]$")
        self.assertEqual(answers["failed"], "[]")
        self.assertEqual(answers["draw_sync"], "[nil, FFI::CPtr]")
        self.assertEqual(answers["copies"], "[false, false, FFI::CPtr, FFI::CPtr]")
        self.assertEqual(answers["seeks"], "[true, false, true, true]")
        self.assertEqual(answers["moving"], "true")
        self.assertEqual(answers["loop"], "[true, true]")
        # 0.4 s sounds are over after 68 ticks; the looping one plays on.
        self.assertEqual(answers["finished"], "[false, false, false, false, true]")
        self.assertEqual(answers["reenter"], "true")

        out = result.stdout
        self.assertEqual(out.count("* ERROR: Invalid sample rate for =sounds/hi.wav=."), 1, out)
        self.assertIn("File =sounds/hi.wav= has a sample rate of 48000Hz, please resample to 44100Hz.", out)
        self.assertIn("ffmpeg -i sounds/hi.wav -ar 44100 sounds/output.wav", out)
        warnings = [m for m in messages(result.lines, "Game") if m.startswith("* WARNING")]
        for needle in ("=sounds/missing.wav=", "=sounds/noise.ogg=: Unsupported or corrupted audio file.",
                       "=sounds/deep.wav=: Unsupported or corrupted audio file.", "[channels, rate",
                       "not 42", "NUL byte", "sample 1 is :x", "raised", "boom", "again"):
            self.assertTrue(any(needle in w for w in warnings), "%r not among %r" % (needle, warnings))

    def test_startup_without_a_sound_device_falls_back_to_the_dummy_driver(self):
        result, _, _ = self.run_game(r'''
def tick args
  args.audio[:a] = { input: "sounds/a.wav" } if Kernel.tick_count == 1
  puts "R playing=#{args.audio[:a][:cptr].class}" if Kernel.tick_count == 3
  args.orb.request_quit if Kernel.tick_count == 4
end
''', driver="no_such_sound_driver")
        engine_lines = messages(result.lines, "Engine")
        fallback = [m for m in engine_lines if "No usable sound device" in m]
        self.assertEqual(len(fallback), 1, result.stdout)
        self.assertIn("no_such_sound_driver", fallback[0])
        self.assertIn("Audio: dummy driver, 44100 Hz stereo", engine_lines)
        self.assertEqual(game_results(result.lines)["playing"], "FFI::CPtr")

    def test_sample_game_hums(self):
        box = self.sandbox()
        shutil.copytree(os.path.join(SOURCE, "samples", "mygame"), os.path.join(box.engine_dir, "mygame"))
        capture = box.path("capture.raw")
        engine = box.start(["mygame"], env=box.env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=capture))
        engine.wait_for_stdout("mygame has been running for 3 s")
        self.assertEqual(engine.stop(), 0, engine.stdout + engine.stderr)
        self.assertNotIn("* WARNING", engine.stdout)
        hum = classify(tone_windows(read_capture(capture), 44100, threshold=0.01), [55])
        self.assertGreater(len(hum), 10, engine.stdout)


if __name__ == "__main__":
    unittest.main()

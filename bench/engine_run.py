"""Runs the moonforge executable on a fixture game for a benchmark.

Every benchmark that drives the engine through a game does the same: copy
the executable and the files shipped beside it (font.ttf, console-logo.png)
into a fresh folder (the engine writes its logs next to itself), copy a test
fixture game next to it, write the benchmark's own files into the game, and
run the engine with the dummy SDL drivers, no display and private HOME and
XDG_DATA_HOME folders, to its own exit.
"""

import os
import shutil
import subprocess
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SHIPPED = ("font.ttf", "console-logo.png")


def install_engine(binary, engine_dir):
    """Copies the executable and the files shipped beside it into engine_dir, as an install has them."""
    shutil.copy2(binary, os.path.join(engine_dir, "moonforge"))
    for name in SHIPPED:
        shipped = os.path.join(os.path.dirname(binary), name)
        if os.path.exists(shipped):
            shutil.copy2(shipped, os.path.join(engine_dir, name))


def run_game(binary, files, args=("game",), fixture="basic", timeout=300.0, env=None, wrap=()):
    """Answers (exit status, stdout, stderr) of `moonforge <args>` run on a copy of
    tests/fixtures/<fixture> with files ({path in the game: text}) written into it;
    wrap is a command the engine runs under (valgrind ...), if any."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="mf-bench-"))
    try:
        engine_dir = os.path.join(root, "engine")
        os.makedirs(engine_dir)
        install_engine(binary, engine_dir)
        game = os.path.join(engine_dir, "game")
        shutil.copytree(os.path.join(REPO, "tests", "fixtures", fixture), game)
        for rel, text in files.items():
            path = os.path.join(game, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        run_env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY"):
            run_env.pop(key, None)
        for d in ("home", "xdg"):
            os.makedirs(os.path.join(root, d))
        run_env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                       HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "xdg"))
        run_env.update(env or {})
        proc = subprocess.run(list(wrap) + ["./moonforge"] + list(args), cwd=engine_dir, env=run_env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")
    finally:
        shutil.rmtree(root, ignore_errors=True)

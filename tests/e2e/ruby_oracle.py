"""Evaluates Ruby expressions in the engine and in CRuby (Debian's `ruby`) and
compares the answers, for tests that hold the interpreter to desktop Ruby.

Each expression is evaluated on its own with `eval` inside a method, after an
optional prelude of top-level definitions. An answer is "=> " and the value's
inspect text, or "!! " and the exception's class (with its message when the
comparison asks for messages). Both sides run the same generated script, so a
difference is the interpreter's, not the harness's.

The engine words NoMethodError and NameError as later Rubies do: the name in
plain quotes and the receiver as "nil", "main", "class Foo" or "an instance
of Foo". CRuby 3.1's messages of these two classes are put in that wording
before they are compared (`'foo' for 5:Integer` becomes `'foo' for an instance
of Integer`), so the rest of each message is still held to CRuby's.
"""

import json
import os
import re
import subprocess

from harness import game_results

RUBY = os.environ.get("MOONFORGE_RUBY", "ruby")

# The evaluator, shared by both sides. `__oracle_emit` is defined per side.
_EVALUATOR = r'''
def __oracle_eval(src, messages)
  "=> " + eval(src).inspect
rescue Exception => e
  messages ? "!! #{e.class}: #{e.message}" : "!! #{e.class}"
end
'''


def ruby_string(text):
    """A Ruby double-quoted literal of text (JSON escapes are Ruby escapes; `#` must not interpolate)."""
    return json.dumps(text, ensure_ascii=False).replace("#", "\\#")


def _script(expressions, messages):
    items = ",\n".join("  " + ruby_string(e) for e in expressions)
    return "ORACLE_EXPRESSIONS = [\n%s\n]\nORACLE_MESSAGES = %s\n%s" % (
        items, "true" if messages else "false", _EVALUATOR)


_CLASS_NAME = r"[A-Z]\w*(?:::[A-Z]\w*)*"


def _receiver_wording(kind, receiver):
    """The engine's words for a receiver CRuby 3.1 shows as inspect text and class."""
    plain = {"nil:NilClass": "nil", "true:TrueClass": "true", "false:FalseClass": "false"}
    if receiver in plain:
        return plain[receiver]
    if receiver == "main:Object":
        return receiver if kind == "NameError" else "main"
    m = re.fullmatch(r"(.+?):(Class|Module)", receiver)
    if m:
        return "%s %s" % (m.group(2).lower(), m.group(1))
    m = (re.fullmatch(r"#<(?:struct )?(%s)[:> ].*" % _CLASS_NAME, receiver)
         or re.fullmatch(r".+?:(%s)" % _CLASS_NAME, receiver))
    return "an instance of %s" % m.group(1) if m else receiver


def newer_wording(answer):
    """CRuby 3.1's answer with a NoMethodError or NameError message in the engine's wording."""
    m = answer and re.fullmatch(r"!! (NoMethodError|NameError): (.*? )`([^']*)' (.*?for )(.*)", answer, re.S)
    if not m:
        return answer
    kind, head, name, middle, receiver = m.groups()
    return "!! %s: %s'%s' %s%s" % (kind, head, name, middle, _receiver_wording(kind, receiver))


def cruby_answers(expressions, prelude="", messages=False):
    """Answers of CRuby 3.1, one per expression."""
    script = prelude + "\n" + _script(expressions, messages) + r'''
ORACLE_EXPRESSIONS.each_with_index { |src, i| STDOUT.puts "R #{i}=" + __oracle_eval(src, ORACLE_MESSAGES).inspect }
'''
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    out = subprocess.run([RUBY, "--disable-gems", "-"], input=script, capture_output=True,
                         text=True, encoding="utf-8", errors="replace", env=env, timeout=120)
    if out.returncode != 0:
        raise AssertionError("ruby failed (%d): %s" % (out.returncode, out.stderr[-2000:]))
    answers = {}
    for line in out.stdout.splitlines():
        name, sep, value = line[2:].partition("=")
        if line.startswith("R ") and sep:
            answers[int(name)] = value
    result = [answers.get(i) for i in range(len(expressions))]
    if messages:
        # Answers are the inspect texts of the "!! ..." Strings; the words
        # changed need no escapes there.
        result = [a if a is None else '"%s"' % newer_wording(a[1:-1]) for a in result]
    return result


def engine_game(expressions, prelude="", messages=False):
    """The app/main.rb that prints the engine's answers at tick 0 and quits."""
    return prelude + "\n" + _script(expressions, messages) + r'''
def tick args
  return unless Kernel.tick_count == 0
  ORACLE_EXPRESSIONS.each_with_index { |src, i| puts "R #{i}=" + __oracle_eval(src, ORACLE_MESSAGES).inspect }
  args.orb.request_quit
end
'''


def engine_answers(test, expressions, prelude="", messages=False, timeout=120):
    """Answers of the engine, one per expression (None where it printed none)."""
    box = test.sandbox()
    box.game("game", "basic", files={"app/main.rb": engine_game(expressions, prelude, messages)})
    result = box.run(["game"], timeout=timeout)
    test.assertExitStatus(result, 0)
    answers = game_results(result.lines)
    return [answers.get(str(i)) for i in range(len(expressions))]


def compare(test, expressions, prelude="", messages=False, differences=None):
    """Fails test with every expression whose answers differ, except those in
    differences (a dict: expression -> why it is expected to differ), which
    must still differ so the list stays true."""
    differences = differences or {}
    ours = engine_answers(test, expressions, prelude, messages)
    theirs = cruby_answers(expressions, prelude, messages)
    wrong, stale = [], []
    for expr, a, b in zip(expressions, ours, theirs):
        if expr in differences:
            if a == b:
                stale.append(expr)
        elif a != b:
            wrong.append("  %s\n    moonforge: %s\n    ruby 3.1:  %s" % (expr, a, b))
    report = []
    if wrong:
        report.append("%d of %d expressions differ from CRuby:\n%s" % (len(wrong), len(expressions), "\n".join(wrong)))
    if stale:
        report.append("listed as differences but now equal: %s" % stale)
    if report:
        test.fail("\n".join(report))

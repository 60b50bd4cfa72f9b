"""The command blocks of README.md and the manual (doc/*.md), run as written.

A command block is a Markdown block indented by four spaces whose first line
starts with "$ ": each "$ " line is a bash command (a line ending in " \\"
goes on in the next), and the lines after it are what it prints, stdout and
stderr together. Blocks without "$ " (synopses, code, sample files) are not
run. The blocks run under cram (Debian's python3-cram), one cram test per
block, each from the root of one scratch copy of the checkout, in the order
of the README's contents: README.md first (it builds build/release and
writes its data set there), then the manual. HOME is a scratch folder and
the first python3 on PATH the Python that runs this test.

In a shown line "..." stands for any text, and what changes from machine to
machine is masked: TagBench's run times, the compiler in its banner, and
durations. A command whose output is not shown must exit 0. An HTML comment
right before a block marks it: "<!-- doc-test: skip: REASON -->" leaves it
out (a package's or Windows command, the test command itself, a long form
whose small form follows), "<!-- doc-test: status N -->" expects its last
command to exit with N, "<!-- doc-test: needs PROGRAM... -->" runs it only
where each PROGRAM is on PATH.

No command of a block, run or skipped, may pipe into a reader that can stop
before its input ends ("head -n 3", "grep -m 1", "sed 3q"): the writer then
may or may not meet a closed pipe, as the machine schedules the two, and
TagBench and TagData report a closed pipe in a line of their own. Such a
block writes to a file and reads that.

Run one file by hand (the README's blocks run first all the same):
    /usr/bin/python3 tests/doc_commands_test.py doc/throughput.md
This covers the blocks' running and comparing; what the manual says in its
prose is doc_test.py's and each tool's own tests' business.
"""

import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The README first: its blocks build what the manual's blocks use.
FILES = ["README.md", "doc/input-and-tagdata.md", "doc/tagbench.md", "doc/counters-and-the-check.md",
         "doc/throughput.md", "doc/contest.md", "doc/windows-and-packages.md"]
INDENT = "    "
MARK = re.compile(r"^<!-- doc-test: (skip: .+|status \d+|needs [^ ].*) -->$")
# Output that differs from run to run or machine to machine, masked in the
# expected lines: TagBench's times, the compiler in its banner, durations.
MASKS = [
    (re.compile(r"(time = \[)\d+(\])"), r"\1...\2"),
    (re.compile(r"(kompilator: ).*"), r"\1..."),
    (re.compile(r"\b\d+(\.\d+)?( ?(ms|ns|s|min))\b"), r"...\2"),
]


class Block:
    """One command block: its first line's number, its lines and its mark."""

    def __init__(self, line, lines, mark):
        self.line, self.lines, self.mark = line, lines, mark

    def skipped(self):
        return self.mark is not None and self.mark.startswith("skip:")

    def missing(self):
        """The programs a "needs" mark names that are not on PATH."""
        names = self.mark.split()[1:] if self.mark and self.mark.startswith("needs") else []
        return [name for name in names if shutil.which(name) is None]

    def status(self):
        return int(self.mark.split()[1]) if self.mark and self.mark.startswith("status") else 0


def command_blocks(text):
    """The command blocks of a Markdown text, in order."""
    lines = text.split("\n")
    blocks, at = [], 0
    while at < len(lines):
        if not lines[at].startswith(INDENT) or (at > 0 and lines[at - 1].strip() and
                                                not MARK.match(lines[at - 1])):
            at += 1
            continue
        start = at
        while at < len(lines) and (lines[at].startswith(INDENT) or not lines[at].strip()):
            at += 1
        body = lines[start:at]
        while body and not body[-1].strip():
            body.pop()
        if body[0].startswith(INDENT + "$ "):
            mark = MARK.match(lines[start - 1]) if start > 0 else None
            blocks.append(Block(start + 1, body, mark.group(1) if mark else None))
    return blocks


def glob_line(text):
    """An expected output line as cram's glob: "..." and the masks match any text."""
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    if "..." not in text:
        return text
    if not text.isascii():
        # cram matches a glob against such a line as it shows it: escaped.
        text = cram_escaped(text) + " (esc)"
    return re.sub(r"([\\*?])", r"\\\1", text).replace("...", "*") + " (glob)"


def cram_escaped(text):
    """A line as cram shows output with other than printable ASCII in it."""
    named = {0x5C: "\\\\", 0x0D: "\\r", 0x09: "\\t"}
    return "".join(named.get(byte) or (chr(byte) if 0x20 <= byte < 0x7F else "\\x%02x" % byte)
                   for byte in text.encode())


def cram_lines(block):
    """The block as a cram test, indented by four spaces like the Markdown."""
    out = [PRELUDE, INDENT + '$ cd "$DOC_ROOT"\n']
    for command, output in commands_and_output(block.lines):
        if not output:
            command[0] = "{ " + command[0]
            command[-1] += ' ; } >"$DOC_LOG" 2>&1; doc_done $? "$DOC_LOG"'
        out.append(INDENT + "$ " + command[0] + "\n")
        out += [INDENT + "> " + line + "\n" for line in command[1:]]
        out += [INDENT + glob_line(line) + "\n" for line in output]
    if block.status():
        out.append(INDENT + "[%d]\n" % block.status())
    return out


# Run before every block: doc_done STATUS LOG ends a command whose output the
# block does not show, printing the log's tail when it failed.
PRELUDE = INDENT + "$ doc_done() { [ \"$1\" = 0 ] || { tail -n 25 \"$2\"; return \"$1\"; }; }\n"


def commands_and_output(lines):
    """(command lines, output lines) pairs, the indent and "$ " taken off."""
    pairs, going_on = [], False
    for line in (line[len(INDENT):] for line in lines):
        if going_on:
            pairs[-1][0].append(line)
        elif line.startswith("$ "):
            pairs.append(([line[2:]], []))
        else:
            pairs[-1][1].append(line)
        going_on = line.endswith(" \\") and not pairs[-1][1]
    for _, output in pairs:
        while output and not output[-1].strip():
            output.pop()
    return pairs


# Shell tokens that end a pipeline's stage.
STAGE_ENDS = {"|", "|&", "||", "&&", ";", "&", "(", ")"}


def early_reader(command):
    """The first stage after a "|" in a shell command (one line) that may stop
    reading before its input ends, as its words joined by spaces; None when
    none may."""
    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    tokens = list(lexer)
    for at, token in enumerate(tokens):
        if token in ("|", "|&"):
            stage = []
            for word in tokens[at + 1:]:
                if word in STAGE_ENDS:
                    break
                stage.append(word)
            if stops_early(stage):
                return " ".join(stage)
    return None


def stops_early(words):
    """Whether a command's words (a program and its arguments) may stop
    reading standard input before it ends."""
    while words and re.match(r"\w+=", words[0]):
        words = words[1:]
    if not words:
        return False
    program, arguments = os.path.basename(words[0]), words[1:]
    if program in ("head", "read"):
        return True
    if program in ("grep", "egrep", "fgrep"):
        return grep_stops_early(arguments)
    if program == "sed":
        return any(re.search(r"(^|[\s;{}0-9$/!])[qQ]\s*\d*\s*($|[;}])", argument) for argument in arguments)
    if program in ("awk", "gawk", "mawk"):
        return any(re.search(r"\bexit\b", argument) for argument in arguments)
    return False


def grep_stops_early(arguments):
    """Whether grep's options have -q, -m, -l or -L, alone, in a cluster of
    short options or in long form."""
    long_forms = ("--quiet", "--silent", "--max-count", "--files-with-matches", "--files-without-match")
    at = 0
    while at < len(arguments) and arguments[at] != "--":
        argument = arguments[at]
        at += 1
        if argument.startswith("--"):
            if argument.split("=")[0] in long_forms:
                return True
        elif argument.startswith("-"):
            letters = argument[1:]
            for index, letter in enumerate(letters):
                if letter in "qmlL":
                    return True
                if letter in "efABCD":  # its value: the cluster's rest, or else the next argument
                    at += index == len(letters) - 1
                    break
    return False


class Scratch:
    """One scratch copy of the checkout with a HOME and a PATH of its own."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tagbench-doc-")
        self.root = os.path.join(self.folder, "tagbench")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)
        copy_checkout(self.root)
        bin_folder = os.path.join(self.folder, "bin")
        os.mkdir(bin_folder)
        os.symlink(sys.executable, os.path.join(bin_folder, "python3"))
        self.env = dict(os.environ, HOME=self.home, DOC_ROOT=self.root, DOC_LOG=os.path.join(self.folder, "log"),
                        PATH=bin_folder + os.pathsep + os.environ.get("PATH", ""))
        for name in ("TAGBENCH_COUNTER_SEED", "CMAKE_BUILD_PARALLEL_LEVEL", "MAKEFLAGS", "CTEST_PARALLEL_LEVEL"):
            self.env.pop(name, None)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def copy_checkout(target):
    """The tracked files of the checkout (all but build/ when it is not one)."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0 or not listed.stdout:
        shutil.copytree(ROOT, target, symlinks=True, ignore=shutil.ignore_patterns("build", ".git"))
        return
    for name in filter(None, listed.stdout.decode().split("\0")):
        source = os.path.join(ROOT, name)
        if os.path.lexists(source):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(target, name), follow_symlinks=False)


def run_block(block, scratch):
    """The block's diff against what its commands printed; empty when they agree."""
    import cram

    lines = cram_lines(block)
    _, _, diff = cram.test([line.encode() for line in lines], shell="/bin/bash", indent=len(INDENT),
                           env=dict(scratch.env), cleanenv=True)
    return b"".join(diff).decode(errors="replace")


class DocCommandsTest(unittest.TestCase):
    scratch = None

    @classmethod
    def setUpClass(cls):
        try:
            import cram  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("cram is missing (Debian: python3-cram): the manual's commands are not run")
        if shutil.which("cmake") is None:
            raise unittest.SkipTest("no cmake on PATH")
        # The blocks' checks use the cores they may: under CTest, the test's
        # two slots, as many as the presets' build jobs.
        if os.environ.get("TAGBENCH_TEST_JOBS"):
            cores = sorted(os.sched_getaffinity(0))
            os.sched_setaffinity(0, cores[:2])
        cls.scratch = Scratch()

    @classmethod
    def tearDownClass(cls):
        if cls.scratch:
            cls.scratch.remove()

    def run_file(self, name):
        with open(os.path.join(ROOT, name), encoding="utf-8") as f:
            blocks = command_blocks(f.read())
        for block in blocks:
            if block.skipped():
                continue
            with self.subTest(file=name, line=block.line):
                if block.missing():
                    self.skipTest("needs " + " ".join(block.missing()))
                diff = run_block(block, self.scratch)
                self.assertEqual(diff, "", "%s:%d: the block's commands printed otherwise:\n%s" %
                                 (name, block.line, diff))


def add_file_tests():
    for number, name in enumerate(FILES):
        method = "test_%d_%s" % (number, re.sub(r"\W", "_", os.path.basename(name)[:-3]))
        setattr(DocCommandsTest, method, lambda self, name=name: self.run_file(name))


add_file_tests()


class BlockParsingTest(unittest.TestCase):
    """The parser and the masks, on small texts (no cram needed)."""

    def test_blocks_marks_and_continuations(self):
        text = ("Text:\n\n    $ echo a \\\n      b\n    a b\n\nSynopsis:\n\n    tool [--x]\n\n"
                "<!-- doc-test: skip: a package's command -->\n    $ TagBench\n\n"
                "<!-- doc-test: status 2 -->\n    $ false\n\n<!-- doc-test: needs sh no-such-program -->\n    $ x\n")
        blocks = command_blocks(text)
        self.assertEqual([b.line for b in blocks], [3, 12, 15, 18])
        self.assertEqual(blocks[3].missing(), ["no-such-program"])
        self.assertEqual(blocks[0].lines, ["    $ echo a \\", "      b", "    a b"])
        self.assertTrue(blocks[1].skipped())
        self.assertEqual(blocks[2].status(), 2)
        lines = cram_lines(blocks[0])
        self.assertEqual(lines[2:5], ["    $ echo a \\\n", "    >   b\n", "    a b\n"])

    def test_a_list_item_continued_is_no_block(self):
        self.assertEqual(command_blocks("- item\n    $ not a block\n"), [])

    def test_masks(self):
        cases = [
            ("Last time = [21]", "Last time = [*] (glob)"),
            ("Autor: Lomix, verze 6,  kompilator: GCC 12.2.0", "Autor: Lomix, verze 6,  kompilator: * (glob)"),
            ("took 5 min 41 s", "took * min * s (glob)"),
            ("<body> = 230208", "<body> = 230208"),
            ("a*b ... c?", "a\\*b * c\\? (glob)"),
            ("0.99 (0.93–1.05) ...", "0.99 (0.93\\\\xe2\\\\x80\\\\x931.05) * (esc) (glob)"),
        ]
        for doc, expected in cases:
            with self.subTest(doc=doc):
                self.assertEqual(glob_line(doc), expected)


class EarlyReaderTest(unittest.TestCase):
    """Pipes into a reader that may stop before the writer's last line."""

    def test_readers_that_may_stop_early(self):
        cases = [
            ("cd build/release && ./TagBench | head -n 3", "head -n 3"),
            ("x 2>&1 | tail -n 1 | head -1", "head -1"),
            ("x |& head", "head"),
            ("echo $(ls | head -n 1)", "head -n 1"),
            ("x | grep -m 1 y", "grep -m 1 y"),
            ("x | grep -qE y", "grep -qE y"),
            ("x | grep --max-count=2 y", "grep --max-count=2 y"),
            ("x | LC_ALL=C grep -l y -", "LC_ALL=C grep -l y -"),
            ("x | sed 3q", "sed 3q"),
            ("x | sed -n '1,3p;3q'", "sed -n 1,3p;3q"),
            ("x | sed '/^<p>/q'", "sed /^<p>/q"),
            ("x | awk 'NR == 3 { exit }'", "awk NR == 3 { exit }"),
        ]
        for command, stage in cases:
            with self.subTest(command=command):
                self.assertEqual(early_reader(command), stage)

    def test_readers_that_read_to_the_end(self):
        cases = [
            "x | tail -n 3",
            "x | grep -E '^(mine|head)/'",
            "x | grep -o '[0-9]*' | wc -l",
            "x | grep -e -q",
            "x | grep -A1 -e y -- -q",
            "x | sed -n 1,3p",
            "x | sed s/q/Q/",
            "x | awk '{ print $1 }'",
            "x | diff - counts.txt && echo same counts",
            "x || head -n 1 file",
            "x > report.txt && head -n 3 report.txt",
            "echo 'a | head'",
        ]
        for command in cases:
            with self.subTest(command=command):
                self.assertIsNone(early_reader(command))

    def test_no_block_pipes_into_one(self):
        for name in FILES:
            with open(os.path.join(ROOT, name), encoding="utf-8") as f:
                blocks = command_blocks(f.read())
            for block in blocks:
                for command, _ in commands_and_output(block.lines):
                    reader = early_reader(" ".join(line[:-1] if line.endswith("\\") else line for line in command))
                    with self.subTest(file=name, line=block.line):
                        self.assertIsNone(reader, "%s:%d: `| %s` may close the pipe before the program's last "
                                          "line, and the program reports a closed pipe: write to a file and "
                                          "read that" % (name, block.line, reader))


@unittest.skipUnless(importlib.util.find_spec("cram"), "needs cram (Debian: python3-cram)")
class RunBlockTest(unittest.TestCase):
    """A block against what its commands print, run by cram in a folder of its own."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="doc-block-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.scratch = Scratch.__new__(Scratch)
        self.scratch.env = dict(os.environ, HOME=self.folder, DOC_ROOT=self.folder,
                                DOC_LOG=os.path.join(self.folder, "log"))

    def diff(self, text, mark=None):
        return run_block(Block(1, text.split("\n"), mark), self.scratch)

    def test_agreeing_blocks(self):
        cases = [
            ("    $ echo hello \\\n      world\n    hello world", None),
            ("    $ printf 'Last time = [7]\\nMin time = [1], Average time = [2], Max time = [3]\\n'\n"
             "    Last time = [21]\n    Min time = [20], Average time = [23], Max time = [85]", None),
            ("    $ echo 'took 3 min 2 s on 2 cores'\n    took 5 min 41 s on ... cores", None),
            ("    $ echo 'ratio 0.99, 95 % CI 0.93–1.05, ± 1 %'\n    ratio ..., 95 % CI 0.93–..., ± 1 %", None),
            ("    $ echo 'x ± 1'\n    x ± 1", None),
            ("    $ touch made\n    $ ls\n    log\n    made", None),
            ("    $ echo refused >&2; (exit 2)\n    refused", "status 2"),
        ]
        for text, mark in cases:
            with self.subTest(text=text):
                self.assertEqual(self.diff(text, mark), "")

    def test_disagreeing_blocks(self):
        cases = [
            ("    $ echo 229711\n    229712", "+    229711"),
            ("    $ echo one; echo two\n    one", "+    two"),
            ("    $ echo quiet; (exit 3)\n    $ echo after", "+    [3]"),
            ("    $ echo refused >&2; (exit 2)\n    refused", "+    [2]"),
        ]
        for text, shown in cases:
            with self.subTest(text=text):
                self.assertIn(shown, self.diff(text))

    def test_a_failing_quiet_command_shows_its_output(self):
        diff = self.diff("    $ echo what went wrong; false")
        self.assertIn("+    what went wrong", diff)
        self.assertIn("+    [1]", diff)


if __name__ == "__main__":
    chosen = sys.argv[1:]
    if chosen:
        FILES[:] = ["README.md"] + [name for name in chosen if name != "README.md"]
        for name in [n for n in dir(DocCommandsTest) if n.startswith("test_")]:
            delattr(DocCommandsTest, name)
        add_file_tests()
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""Reads the compiled ScanRange and fails when its loop holds any
conditional jump but the loop test: the step of the scan must not branch on
the data. usage: check_branchless.py OBJECT_OR_ARCHIVE [OBJDUMP]

Does not cover: other counters' code (only the default counter has
ScanRange), or builds that leave no machine code to read (-flto)."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import common  # noqa: E402
from benchkit.common import Interrupted, Stop  # noqa: E402

PROG = "check_branchless.py"
# None beyond Python's own: it runs under any Python 3.
NEEDS = ()
STATUSES = """\
exit status: 0 the loop's one conditional jump is its test; 1 the loop holds
more, or ScanRange or its loop is not found, or objdump cannot read the file;
2 a usage error; 130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP."""


def make_parser():
    parser = common.Parser(prog=PROG, description=__doc__.split(" usage:")[0], epilog=STATUSES)
    parser.add_argument("path", metavar="OBJECT_OR_ARCHIVE", help="an object file or a static library with ScanRange")
    parser.add_argument("objdump", metavar="OBJDUMP", nargs="?", default="objdump",
                        help="the objdump that reads it (default objdump)")
    return parser


def scan_range_lines(path, objdump):
    try:
        dump = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", path],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
    except OSError as error:
        raise Stop(1, "%s: %s" % (objdump, error.strerror or error))
    if dump.returncode != 0:
        said = [line for line in dump.stderr.splitlines() if line.strip()]
        raise Stop(1, "%s cannot read %s: %s" % (objdump, path, said[0] if said else "status %d" % dump.returncode))
    listing = dump.stdout
    lines, inside = [], False
    for line in listing.splitlines():
        if re.match(r"^[0-9a-f]+ <ScanRange\(", line):
            inside = True
        elif inside and (line.strip() == "" or re.match(r"^[0-9a-f]+ <", line)):
            break
        elif inside:
            lines.append(line)
    return lines


def main(argv):
    args = make_parser().parse_args(argv)
    path, objdump = args.path, args.objdump
    instructions = []
    for line in scan_range_lines(path, objdump):
        match = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(\S*)", line)
        if match:
            instructions.append((int(match.group(1), 16), match.group(2), match.group(3)))
    if not instructions:
        raise Stop(1, "ScanRange not found in %s" % path)
    # GNU objdump writes "jb 1f0 <...>", llvm-objdump "jb 0x1f0 <...>".
    jumps = [(at, op, int(target, 16)) for at, op, target in instructions
             if op.startswith("j") and op not in ("jmp", "jmpq") and re.match(r"^(0x)?[0-9a-f]+$", target)]
    back_edges = [(at, op, target) for at, op, target in jumps if target < at]
    if not back_edges:
        raise Stop(1, "no loop found in ScanRange")
    # The scan loop: from the target of the outermost backward jump to it.
    at_end, _, start = max(back_edges, key=lambda jump: jump[0] - jump[2])
    inside = [(at, op) for at, op, _ in jumps if start <= at <= at_end]
    listing = "\n".join("  %x: %s" % jump for jump in inside)
    if len(inside) != 1:
        raise Stop(1, "ScanRange's loop has %d conditional jumps, only the loop test may be one:\n%s"
                      % (len(inside), listing))
    print("ScanRange loop %x-%x: one conditional jump, the loop test (%s)" % (start, at_end, inside[0][1]))
    return 0


def on_signal(number, frame):
    raise Interrupted(number)


if __name__ == "__main__":
    common.need_modules(PROG, NEEDS)
    sys.exit(common.entry(PROG, main, sys.argv[1:], on_signal, "interrupted ({signal})"))

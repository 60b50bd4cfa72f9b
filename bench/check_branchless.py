#!/usr/bin/env python3
"""Reads the compiled ScanRange and fails when its loop holds any
conditional jump but the loop test: the step of the scan must not branch on
the data. usage: check_branchless.py OBJECT_OR_ARCHIVE [OBJDUMP]"""
import re
import subprocess
import sys


def scan_range_lines(path, objdump):
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", path],
                             check=True, capture_output=True, text=True).stdout
    lines, inside = [], False
    for line in listing.splitlines():
        if re.match(r"^[0-9a-f]+ <ScanRange\(", line):
            inside = True
        elif inside and (line.strip() == "" or re.match(r"^[0-9a-f]+ <", line)):
            break
        elif inside:
            lines.append(line)
    return lines


def main():
    path = sys.argv[1]
    objdump = sys.argv[2] if len(sys.argv) > 2 else "objdump"
    instructions = []
    for line in scan_range_lines(path, objdump):
        match = re.match(r"^\s*([0-9a-f]+):\s+(\S+)\s*(\S*)", line)
        if match:
            instructions.append((int(match.group(1), 16), match.group(2), match.group(3)))
    if not instructions:
        sys.exit("ScanRange not found in %s" % path)
    # GNU objdump writes "jb 1f0 <...>", llvm-objdump "jb 0x1f0 <...>".
    jumps = [(at, op, int(target, 16)) for at, op, target in instructions
             if op.startswith("j") and op not in ("jmp", "jmpq") and re.match(r"^(0x)?[0-9a-f]+$", target)]
    back_edges = [(at, op, target) for at, op, target in jumps if target < at]
    if not back_edges:
        sys.exit("no loop found in ScanRange")
    # The scan loop: from the target of the outermost backward jump to it.
    at_end, _, start = max(back_edges, key=lambda jump: jump[0] - jump[2])
    inside = [(at, op) for at, op, _ in jumps if start <= at <= at_end]
    listing = "\n".join("  %x: %s" % jump for jump in inside)
    if len(inside) != 1:
        sys.exit("ScanRange's loop has %d conditional jumps, only the loop test may be one:\n%s"
                 % (len(inside), listing))
    print("ScanRange loop %x-%x: one conditional jump, the loop test (%s)" % (start, at_end, inside[0][1]))


if __name__ == "__main__":
    main()

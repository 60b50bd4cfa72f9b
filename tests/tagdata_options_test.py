#!/usr/bin/env python3
"""TagData's options as its help shows them (TagData SUB --help, made from
the one table in tools/TagData.cpp) against the two places a person reads
them: the TagData(1) page's OPTIONS section (doc/manpages.in) and the option
table of each subcommand in doc/input-and-tagdata.md. Each must list the
same options with the same defaults. TagData is TAGDATA (set by CTest),
else the test or release build's; skipped when there is none."""
import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUBCOMMANDS = ["gen", "check", "html"]
NONE = "—"  # the manual's cell for an option without a default


def tagdata():
    for path in [os.environ.get("TAGDATA", ""), os.path.join(ROOT, "build", "test", "TagData"),
                 os.path.join(ROOT, "build", "release", "TagData")]:
        if path and os.access(path, os.X_OK):
            return path
    return None


def help_options(help_text):
    """{option: default} of a help text's "options:" list."""
    listed = help_text.split("\noptions:\n", 1)[1]
    entries = re.split(r"\n(?=  -)", listed.strip("\n"))
    options = {}
    for entry in entries:
        words = " ".join(entry.split())
        default = re.search(r"\(default: (.*)\)$", words)
        options[words.split()[0]] = default.group(1) if default else ""
    return options


def man_options(page):
    """{subcommand: {option: default}} of the TagData page's OPTIONS section."""
    section = page.split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    found = {}
    for part in section.split(".SS ")[1:]:
        name, body = part.split("\n", 1)
        options = {}
        for item in body.split(".TP\n")[1:]:
            first, rest = item.split("\n", 1)
            option = re.sub(r"^\.B[IR]? ", "", first).replace("\\-", "-").split()[0]
            default = re.search(r"(?m)^Default: (.*)\.$", rest)
            options[option] = default.group(1) if default else ""
        found[name.strip()] = options
    return found


def manual_options(text, subcommand):
    """{option: default} of the first table under "### TagData SUBCOMMAND"."""
    section = re.split(r"(?m)^### TagData %s\b.*$" % subcommand, text)[1]
    section = re.split(r"(?m)^#", section)[0]
    rows = [line for line in section.split("\n") if line.startswith("| `")]
    options = {}
    for row in rows:
        cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", row.strip("|"))]
        option = re.match(r"`([^ `]+)", cells[0]).group(1)
        options[option] = "" if cells[1] == NONE else cells[1].strip("`")
    return options


@unittest.skipUnless(tagdata(), "no TagData built (TAGDATA, build/test or build/release)")
class TagDataOptionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.helps = {}
        for subcommand in SUBCOMMANDS:
            result = subprocess.run([tagdata(), subcommand, "--help"], capture_output=True, text=True,
                                    timeout=60)
            assert result.returncode == 0 and result.stderr == "", result.stderr
            cls.helps[subcommand] = help_options(result.stdout)

    def test_help_lists_the_options_the_parser_takes(self):
        # Every listed option is known to the parser: with an unknown
        # INPUT or none, a listed option is never "unknown".
        for subcommand, options in self.helps.items():
            for option in options:
                with self.subTest(subcommand=subcommand, option=option):
                    result = subprocess.run([tagdata(), subcommand, option, "x", "y"], capture_output=True,
                                            text=True, timeout=60, cwd="/")
                    self.assertNotIn("unknown option", result.stderr)

    def test_man_page_lists_the_options_and_defaults_of_the_help(self):
        with open(os.path.join(ROOT, "doc", "manpages.in"), encoding="utf-8") as f:
            page = f.read().split("\n.TH TagData ", 1)[1]
        self.assertEqual(man_options(page), self.helps)

    def test_manual_lists_the_options_and_defaults_of_the_help(self):
        with open(os.path.join(ROOT, "doc", "input-and-tagdata.md"), encoding="utf-8") as f:
            text = f.read()
        for subcommand in SUBCOMMANDS:
            with self.subTest(subcommand=subcommand):
                self.assertEqual(manual_options(text, subcommand), self.helps[subcommand])


if __name__ == "__main__":
    unittest.main()

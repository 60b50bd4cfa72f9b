#!/usr/bin/env python3
"""Tests of the README and the manual in doc/: the manual's example counter
is the file counters/example.cpp, character for character, and every link
between them leads to a file that exists and to a heading it has. Does not
check what the text says (each part's own tests check the behaviour)."""
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "doc")


def read(path):
    with open(path, encoding="utf-8") as source:
        return source.read()


def documents():
    names = sorted(name for name in os.listdir(DOC) if name.endswith(".md"))
    return [os.path.join(ROOT, "README.md")] + [os.path.join(DOC, name) for name in names]


def anchors(text):
    """The anchors of a Markdown file's headings, as GitHub makes them: lower
    case, punctuation but hyphens dropped, spaces as hyphens, a repeated
    one numbered from 1."""
    seen, found = {}, set()
    in_code = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        heading = re.match(r"(#{1,6}) (.*)", line)
        if in_code or not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(2).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "%s-%d" % (slug, count))
    return found


class DocTest(unittest.TestCase):
    def test_the_example_counter_is_counters_example_cpp(self):
        text = read(os.path.join(DOC, "counters-and-the-check.md"))
        listing = re.search(r"A complete counter, `counters/example.cpp`[^\n]*\n\n```cpp\n(.*?)```\n", text, re.S)
        self.assertIsNotNone(listing, "no listing after 'A complete counter, `counters/example.cpp`'")
        self.assertEqual(listing.group(1), read(os.path.join(ROOT, "counters", "example.cpp")))

    def test_every_link_leads_to_a_file_and_a_heading_there(self):
        checked = 0
        for document in documents():
            text = read(document)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                with self.subTest(document=os.path.relpath(document, ROOT), link=target):
                    self.assertTrue(os.path.exists(resolved), "no file %s" % resolved)
                    if anchor:
                        self.assertIn(anchor, anchors(read(resolved)))
                checked += 1
        self.assertGreater(checked, 0, "no links found: the pattern no longer matches the documents")

    def test_each_manual_file_opens_with_what_it_covers(self):
        for document in documents()[1:]:
            with self.subTest(os.path.basename(document)):
                title, opening = read(document).split("\n\n", 2)[:2]
                self.assertRegex(title, r"^# ")
                self.assertIn("Not here:", opening)
                self.assertIn(os.path.basename(document), read(os.path.join(ROOT, "README.md")))

    def test_each_manual_file_is_a_reference(self):
        """A synopsis first; the tools' files a table of options and one of
        exit statuses for each tool they cover."""
        tools = {"input-and-tagdata.md": 1, "tagbench.md": 0, "counters-and-the-check.md": 1,
                 "throughput.md": 1, "contest.md": 2}
        for document in documents()[1:]:
            name = os.path.basename(document)
            text = read(document)
            with self.subTest(name):
                sections = re.split(r"(?m)^## ", text)
                self.assertGreater(len(sections), 2, "no sections")
                self.assertRegex(sections[1], r"(?m)^    \S", "the first section has no synopsis block")
                self.assertGreaterEqual(len(re.findall(r"(?m)^\| option \| default \| meaning \|$", text)),
                                        tools.get(name, 0))
                self.assertGreaterEqual(len(re.findall(r"(?m)^\| status \| meaning \|$", text)),
                                        1 if name in tools else 0)


if __name__ == "__main__":
    unittest.main()

"""The facts the scripts share with TagBench's C++ code, from the one file
both read, src/Facts.json (CMake makes the program's constants of it): the
tag list in report order, the counts per process, the largest countable
size, the input's name, the end-of-range rule, the default counter's file
(a path from the project's folder, with /) and the suffixes a counter file
may have. Nothing else."""
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FACTS_FILE = os.path.join(ROOT, "src", "Facts.json")


def read_facts(path=FACTS_FILE):
    with open(path, encoding="utf-8") as source:
        facts = json.load(source)
    tags = facts.get("tags")
    if not isinstance(tags, list) or not tags or not all(isinstance(tag, str) for tag in tags):
        raise RuntimeError("%s: no list of tags" % path)
    return facts


_FACTS = read_facts()
TAGS = list(_FACTS["tags"])
RUNS_PER_PROCESS = _FACTS["runs_per_process"]
LARGEST_COUNTABLE = _FACTS["largest_countable"]  # TagBench refuses larger files (4 GiB or more)
INPUT_NAME = _FACTS["input_name"]
COUNTED_REACH = _FACTS["counted_reach"]
DEFAULT_COUNTER = _FACTS["default_counter"]  # "src/NAME.cpp"
COUNTER_SUFFIXES = tuple(_FACTS["counter_suffixes"])  # those TAGBENCH_COUNTER takes


def reaches_count(at, length):
    """Whether a record whose "<" is at offset at counts in a range of length
    bytes: it lies COUNTED_REACH or more bytes before the end."""
    return at + COUNTED_REACH <= length

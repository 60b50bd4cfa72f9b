"""The data a run times: a --data file checked with TagData check (its
name and SHA-256 recorded), or TagData gen's records of a size, generated
once into the work folder and reused; the counts TagBench must give; and
the notes on what the size does to the times. Does not run TagBench."""
import hashlib
import os
import re
import shutil
import statistics
import subprocess

from benchkit import children
from benchkit.common import MAX_SIZE, Stop, log, parse_size, size_label, size_text
from benchkit.executor import shown
from benchkit.facts import INPUT_NAME, TAGS
from benchkit.records import BuildStatus

DEFAULT_SIZE = 256 << 20  # about 100 ms per count on a 2-core x86-64 machine
GEN_DEFAULTS = {"seed": 1, "mix": "uniform", "closing": 0.5, "ends": "crlf"}  # TagData gen's defaults


def parse_counts(text, tagdata):
    """The 20 "tag = N" lines that TagData check prints."""
    counts = {}
    for line in text.splitlines():
        tag, _, value = line.partition(" = ")
        if tag in TAGS and value.isdigit():
            counts[tag] = int(value)
    if len(counts) != len(TAGS):
        said = [line.strip() for line in text.splitlines() if line.strip()]
        raise Stop(2, "--tagdata %s: its check printed %d of the %d counts (%s): is it TagData?"
                   % (tagdata, len(counts), len(TAGS), "first line: %s" % shown(said[0], 60) if said else "nothing"))
    return [counts[tag] for tag in TAGS]


def run_tagdata(tagdata, arguments):
    """(status, output) of TagData; Stop(2) when it cannot be run."""
    try:
        return children.run([tagdata] + arguments, stderr=subprocess.STDOUT, timeout=3600)
    except OSError as error:
        raise Stop(2, "--tagdata %s: cannot run it: %s" % (tagdata, error.strerror or error))


def without_prefix(line, prefix):
    """line without prefix when it starts with it (TagData's messages
    already name the command)."""
    return line[len(prefix):] if line.startswith(prefix) else line


def tagdata_check(tagdata, path, source):
    status, output = run_tagdata(tagdata, ["check", path])
    if status != 0:
        said = [line.strip() for line in output.splitlines() if line.strip()]
        raise Stop(2, "%s: TagData check: %s" % (source, without_prefix(said[0], "TagData check: ") if said
                                                  else children.exit_text(status)))
    return parse_counts(output, tagdata)


def record_count(tagdata, path):
    """The records TagData check finds in path ("..., N records, ..."), or
    None where it does not say."""
    status, output = run_tagdata(tagdata, ["check", path])
    found = re.search(r"well-formed, (\d+) records", output) if status == 0 else None
    return int(found.group(1)) if found else None


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def prepare_data(data, size, tagdata, work):
    """(folder holding data.bin, its size, the counts TagBench must give, its
    origin). Stop(2) for data TagBench cannot time; nothing is left of a
    generation that failed."""
    if data:
        path = os.path.abspath(data)
        if os.path.isfile(path):
            data_bytes = os.path.getsize(path)
            if data_bytes > MAX_SIZE:
                raise Stop(2, "--data %s: %s bytes; TagBench reads files below 4 GiB" % (data, format(data_bytes, ",")))
            if data_bytes == 0:
                raise Stop(2, "--data %s is empty: TagBench needs data to count" % data)
        reference = tagdata_check(tagdata, path, "--data " + data)
        folder = os.path.dirname(path)
        if os.path.basename(path) != INPUT_NAME:
            # TagBench reads data.bin in its working folder: give it a link by that name.
            folder = os.path.join(work, "data-link")
            os.makedirs(folder, exist_ok=True)
            link = os.path.join(folder, INPUT_NAME)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(path, link)
        log("checksum of %s" % data)
        return folder, os.path.getsize(path), reference, {"file": os.path.basename(path), "sha256": sha256(path)}
    size = parse_size(size) if size else DEFAULT_SIZE
    folder = os.path.join(work, "data-%s" % size_text(size))
    path = os.path.join(folder, INPUT_NAME)
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        log("writing %s (TagData gen --size %s)" % (path, size_text(size)))
        partial = path + ".partial"
        try:
            status, output = run_tagdata(tagdata, ["gen", "--size", str(size), "-o", partial])
            if status != 0:
                said = [line for line in output.splitlines() if "TagData gen" in line] or output.splitlines()
                raise Stop(2, said[0].strip() if said else "TagData gen: %s" % children.exit_text(status))
            if not os.path.isfile(partial):
                raise Stop(2, "--tagdata %s: its gen wrote no data (exit status 0): is it TagData?" % tagdata)
            os.replace(partial, path)
        finally:
            if not os.path.exists(path):
                shutil.rmtree(folder, ignore_errors=True)
    origin = {"generated": dict(GEN_DEFAULTS, size=size)}
    return folder, size, tagdata_check(tagdata, path, path), origin


def size_notes(builds, data_bytes):
    """Sentences for the table about the data size: TagBench's whole
    milliseconds (for times recorded without TagTime's nanoseconds) and the
    fixed cost of a count at small sizes."""
    ok = [b for b in builds if b.current_status is BuildStatus.OK and b.processes]
    if not ok:
        return []
    fastest = min(statistics.median(p.min_time_ms for p in b.processes) for b in ok)
    whole_ms = any(b.tick_ms() >= 1 for b in ok)
    notes = []
    if fastest < 100 and whole_ms:
        note = ("TagBench times in whole milliseconds: the fastest median min time is %g ms on %s, so one "
                "millisecond is %s of it." % (fastest, size_label(data_bytes),
                                              "%.0f %%" % (100 / fastest) if fastest else "all"))
        if fastest >= 10:
            mib = min(MAX_SIZE >> 20, max(1, round(data_bytes * 100 / fastest / (1 << 20))))
            note += " --size %dM gives about 100 ms." % mib
        else:
            # Below 10 ms a fixed cost per count outweighs the data: no size
            # can be scaled from it.
            note += (" Times this short do not scale with the size; the default --size %s takes about 100 ms "
                     "on a 2-core x86-64 machine." % size_text(DEFAULT_SIZE))
        notes.append(note)
    if data_bytes < DEFAULT_SIZE:
        notes.append("Each count has a fixed cost (two threads started; more under Wine) that weighs more on "
                     "small data: on %s, ratios between builds, above all between native and Wine builds, are "
                     "larger than on %s." % (size_label(data_bytes), size_label(DEFAULT_SIZE)))
    return notes

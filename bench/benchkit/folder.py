"""A report folder written all or nothing: each file to a temporary name,
renamed into place when all are complete; on failure nothing is left, not
even a folder made for them. For any set of report files (compilers.py and
compare.py); what the files hold is the writers' (markdown, results_json,
plots)."""
import os

from benchkit.common import Stop


def claim(out):
    """Makes the new folder out, or out-2, out-3 ... when another run (one
    started in the same second) has taken it; returns the one made."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    candidate, number = out, 1
    while True:
        try:
            os.mkdir(candidate)
            return candidate
        except FileExistsError:
            number += 1
            candidate = "%s-%d" % (out, number)


def top_missing(path):
    """The outermost folder of path that does not exist yet, or None."""
    made = path
    while made and not os.path.isdir(os.path.dirname(made) or "."):
        made = os.path.dirname(made)
    return made if not os.path.exists(made) else None


def write_files(out, writers, new_folder=False):
    """writers = {file name: function(path) writing that file}; returns the
    folder written. new_folder: out is a default name, and a folder of its
    own is claimed for the report (see claim). Raises Stop(1) on an OSError;
    leaves nothing behind whatever goes wrong."""
    made = top_missing(out)
    placed, temporary = [], {}
    try:
        if new_folder:
            made = top_missing(os.path.dirname(out))
            out = claim(out)
            made = made or out
        os.makedirs(out, exist_ok=True)
        temporary = {name: os.path.join(out, ".%s.partial-%d" % (name, os.getpid())) for name in writers}
        for name, write in writers.items():
            write(temporary[name])
        for name in writers:
            os.replace(temporary[name], os.path.join(out, name))
            placed.append(os.path.join(out, name))
    except BaseException as error:
        for path in placed:
            remove(path)
        for path in temporary.values():
            remove(path)
        if made:
            remove_folders(made, out)
        if isinstance(error, OSError):
            raise Stop(1, "cannot write the report in %s: %s" % (out, error.strerror or error))
        raise
    return out


def remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def remove_folders(top, out):
    """Removes out and its parents up to top, those that are empty."""
    folder = out
    while True:
        try:
            os.rmdir(folder)
        except OSError:
            return
        if os.path.abspath(folder) == os.path.abspath(top):
            return
        folder = os.path.dirname(folder)


def text_writer(text):
    def write(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return write

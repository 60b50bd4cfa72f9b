#!/usr/bin/env bash
# Times the whole TagData gen and check commands on the 256 MiB uniform data
# set, and html on a folder of documents with one thread and with all cores
# (after checking that both write the same bytes), with hyperfine (1
# warm-up, 10 runs each) and writes hyperfine's JSON to
# bench/results/<date>-<cpu>/tagdata.json. Programs named together (for
# example a build of an older commit) are timed in the same hyperfine run,
# so that their ratios hold on a shared machine. The loops alone, without
# files: the TagData entries of the Google Benchmark suite.
#
# usage: bench/tagdata.sh [TAGDATA...]   (default build/release/TagData)
# The files go to $TAGDATA_BENCH_DIR (default /dev/shm, a tmpfs), so that the
# disk is not what is timed; the documents come from $TAGDATA_HTML_DOCS
# (folders or files, default /usr/share/doc).
set -euo pipefail
cd "$(dirname "$0")/.."

programs=("$@")
[ "${#programs[@]}" -gt 0 ] || programs=(build/release/TagData)
work=$(mktemp -d "${TAGDATA_BENCH_DIR:-/dev/shm}/tagdata-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpu=$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1 | tr '[:upper:]' '[:lower:]' |
      sed -E 's/[^a-z0-9]+/-/g; s/^-+|-+$//g')
out=bench/results/$(date -u +%F)-${cpu:-unknown-cpu}
mkdir -p "$out"

# The file every check reads, written once by the first program.
"${programs[0]}" gen --size 256M -o "$work/check.bin" >/dev/null
commands=()
for program in "${programs[@]}"; do
  path=$(realpath "$program")
  commands+=(-n "gen $program" "$path gen --size 256M -o $work/gen.bin")
done
for program in "${programs[@]}"; do
  path=$(realpath "$program")
  commands+=(-n "check $program" "$path check $work/check.bin")
done
read -r -a documents <<<"${TAGDATA_HTML_DOCS:-/usr/share/doc}"
html=$(realpath "${programs[-1]}")
"$html" html --jobs 1 -o "$work/html-1.bin" "${documents[@]}" >/dev/null 2>&1 || true
"$html" html -o "$work/html-all.bin" "${documents[@]}" >/dev/null 2>&1 || true
cmp "$work/html-1.bin" "$work/html-all.bin" || { echo "html: one thread and all cores differ"; exit 1; }
echo "html: $(find "${documents[@]}" -iname '*.htm*' | wc -l) documents, the same $(stat -c %s "$work/html-1.bin") bytes on 1 thread and on all cores"
for jobs in 1 "$(nproc)"; do
  commands+=(-n "html --jobs $jobs" "$html html --jobs $jobs -o $work/html.bin ${documents[*]}")
done
hyperfine -N -i --warmup 1 -r 10 --export-json "$out/tagdata.json" "${commands[@]}"
echo "wrote $out/tagdata.json"

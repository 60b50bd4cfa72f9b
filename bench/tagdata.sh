#!/usr/bin/env bash
# Times the whole TagData gen and check commands on the 256 MiB uniform data
# set with hyperfine (1 warm-up, 10 runs each) and writes hyperfine's JSON to
# bench/results/<date>-<cpu>/tagdata.json. Programs named together (for
# example a build of an older commit) are timed in the same hyperfine run,
# so that their ratios hold on a shared machine. The loops alone, without
# files: the TagData entries of the Google Benchmark suite.
#
# usage: bench/tagdata.sh [TAGDATA...]   (default build/release/TagData)
# The files go to $TAGDATA_BENCH_DIR (default /dev/shm, a tmpfs), so that the
# disk is not what is timed.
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
hyperfine -N --warmup 1 -r 10 --export-json "$out/tagdata.json" "${commands[@]}"
echo "wrote $out/tagdata.json"

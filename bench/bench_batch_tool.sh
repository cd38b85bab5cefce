#!/bin/sh
# Time per pair of `patchfield batch` on castel pairs (640 x 480, every frame
# against the next, cycling through the 30 frames), one unit after another
# on all threads, and with --jobs J (each pair on threads / J threads).
#   bench/bench_batch_tool.sh [PAIRS] [JOBS...]      e.g. bench/bench_batch_tool.sh 100 1 2 4 8
set -eu
tool=${PATCHFIELD_TOOL:-build/tools/patchfield}
frames=${PATCHFIELD_IMAGES:-/usr/share/visp-images-data/ViSP-images}/mbt-depth/castel/castel
pairs=${1:-100}
shift || true
[ $# -gt 0 ] || set -- 1 2 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt "$pairs" ]; do
  a=$((i % 29)); b=$((a + 1))
  printf '%s/image_%04d.pgm %s/image_%04d.pgm pair_%d\n' "$frames" $a "$frames" $b $i >>"$work/pairs.txt"
  i=$((i + 1))
done
echo "$pairs castel pairs, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
for jobs in "$@"; do
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "$tool" batch "$work/pairs.txt" -o "$work/out" --jobs "$jobs" -q || true
  end=$(date +%s.%N)
  echo "$jobs" "$start" "$end" "$pairs" "$(cut -d' ' -f1 /proc/loadavg)" | awk '{ printf "--jobs %d: %.1f s, %.3f s per pair (load %s)\n", $1, $3 - $2, ($3 - $2) / $4, $5 }'
done

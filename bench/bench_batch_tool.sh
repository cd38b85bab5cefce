#!/bin/sh
# Time per pair of `patchfield batch` on castel pairs (640 x 480, every frame
# against the next, cycling through the 30 frames), one unit after another
# on all threads, and with --jobs J (each pair on threads / J threads).
#   bench/bench_batch_tool.sh [PAIRS] [JOBS...]      e.g. bench/bench_batch_tool.sh 100 1 2 4 8
# With --video, `batch --video` over castel frames 0 to FRAMES - 1 in ROUNDS
# rounds, each against a one-off `patchfield match` of every pair with the
# warm start the batch gave it (--init of the pair before): the wall time per
# frame, the matching time (the printed totals) per pair in the batch and in
# the one-off runs, their ratio, and how many fields are byte-identical.
#   bench/bench_batch_tool.sh --video [FRAMES] [ROUNDS]     e.g. bench/bench_batch_tool.sh --video 30 3
set -eu
tool=${PATCHFIELD_TOOL:-build/tools/patchfield}
frames=${PATCHFIELD_IMAGES:-/usr/share/visp-images-data/ViSP-images}/mbt-depth/castel/castel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The mean printed total of the summaries of the folders given.
matching() {
  for d in "$@"; do sed -n 's/^time: .*total \([0-9.]*\) s$/\1/p' "$d/summary.txt"; done |
    awk '{ s += $1; n++ } END { printf "%.4f", s / n }'
}

if [ "${1:-}" = --video ]; then
  count=${2:-30}
  rounds=${3:-3}
  set --
  i=0
  while [ $i -lt "$count" ]; do
    set -- "$@" "$(printf '%s/image_%04d.pgm' "$frames" $i)"
    i=$((i + 1))
  done
  pairs=$((count - 1))
  echo "batch --video over castel frames 0-$((count - 1)) ($pairs pairs), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
  round=1
  while [ $round -le "$rounds" ]; do
    rm -rf "$work/out" "$work/one"
    mkdir "$work/one"
    start=$(date +%s.%N)
    "$tool" batch --video "$@" -o "$work/out" -q
    end=$(date +%s.%N)
    batch_matching=$(matching "$work"/out/image_*-image_*)
    previous= identical=0
    for pair in $(cut -d, -f1 "$work/out/batch.csv" | tail -n +2); do
      a=${pair%-*} b=${pair#*-}
      "$tool" match "$frames/$a.pgm" "$frames/$b.pgm" -o "$work/one/$pair" -q \
        ${previous:+--init "$work/out/$previous"}
      same=1
      for f in rows.npy cols.npy ssd.npy; do cmp -s "$work/out/$pair/$f" "$work/one/$pair/$f" || same=0; done
      identical=$((identical + same))
      previous=$pair
    done
    one_off=$(matching "$work"/one/*)
    echo "$round $start $end $pairs $batch_matching $one_off $identical $(cut -d' ' -f1 /proc/loadavg)" | awk '{
      per = ($3 - $2) / $4
      printf "round %d: %.2f s, %.4f s per frame; matching %.4f s per pair in the batch, %.4f s one-off; per frame / one-off matching %.2f; %d of %d fields identical (load %s)\n",
        $1, $3 - $2, per, $5, $6, per / $6, $7, $4, $8 }'
    round=$((round + 1))
  done
  exit 0
fi

pairs=${1:-100}
shift || true
[ $# -gt 0 ] || set -- 1 2 4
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

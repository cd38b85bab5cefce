#!/bin/sh
# The hole-filling yardstick (Klimt and castel, three masks each) on
# `patchfield inpaint`, on all threads and on one, with the anchors in the
# same interleaved run: OpenCV's TELEA and Navier-Stokes diffusion, xphoto's
# FSR and G'MIC's inpaint_matchpatch (all threads and one). Prints the
# yardstick's table of medians. The yardstick is not part of the repository:
#   bench/bench_inpaint.sh [YARDSTICK] [REPEAT]
#     YARDSTICK  the folder of run.py (default ../shared/yardsticks/inpaint
#                beside the checkout, or $INPAINT_YARDSTICK)
# Its work area is $INPAINT_WORK (default /tmp/inpaint-bench); the results
# pictures land in $INPAINT_WORK/results-patchfield/<contender>/<case>.png.
# The tool's time is its wall time, start-up and image files included.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
yardstick=${1:-${INPAINT_YARDSTICK:-$here/../shared/yardsticks/inpaint}}
repeat=${2:-3}
tool=${PATCHFIELD_TOOL:-$here/build/tools/patchfield}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -f "$yardstick/run.py" ] || { echo "bench_inpaint: no run.py in $yardstick" >&2; exit 2; }
echo "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), commit $(git -C "$here" rev-parse --short HEAD)"
results=${INPAINT_WORK:-/tmp/inpaint-bench}/results-patchfield
rm -rf "$results"
"$python" "$yardstick/run.py" --repeat "$repeat" --results "$results" \
  --contender "patchfield=$tool inpaint {image} {mask} -o {out} -q" \
  --contender "patchfield_1thread=$tool inpaint {image} {mask} -o {out} -q --threads 1" \
  --contender "cv_telea_r10=$python {root}/contenders/cv_inpaint.py telea 10 {image} {mask} {out}" \
  --contender "cv_ns_r10=$python {root}/contenders/cv_inpaint.py ns 10 {image} {mask} {out}" \
  --contender "xphoto_fsr_fast=$python {root}/contenders/cv_xphoto.py fsr_fast {image} {mask} {out}" \
  --contender "gmic_matchpatch_noblend=sh {root}/contenders/gmic.sh matchpatch_noblend {image} {mask} {out}" \
  --contender "gmic_matchpatch_1thread=OMP_NUM_THREADS=1 sh {root}/contenders/gmic.sh matchpatch_noblend {image} {mask} {out}" \
  >/dev/null
"$python" "$yardstick/report.py" "$results"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

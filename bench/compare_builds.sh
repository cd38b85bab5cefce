#!/bin/sh
# Byte-for-byte comparison of the fields two builds of the tool compute, for a
# change that must not alter any result: both tools run on three visp pairs
# (castel frames 0 -> 5, cube frames 0 -> 10, Klimt against its 45-degree
# rotation) with each search setting, and their rows.npy, cols.npy, ssd.npy and
# offsets.flo are compared. Prints the first differing file, or "identical".
#   bench/compare_builds.sh OLD_TOOL NEW_TOOL [WORKDIR]
#   e.g. bench/compare_builds.sh /path/to/old/build/tools/patchfield build/tools/patchfield
# Exit status: 0 identical, 1 a differing file or a failed run, 2 a usage error.
# WORKDIR (default: a temporary folder, removed at the end) keeps every field.
# Needs a python3 with NumPy and Pillow (PATCHFIELD_PYTHON, default /usr/bin/python3)
# for the masks and for the crops that the exact field runs on.
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_TOOL NEW_TOOL [WORKDIR]" >&2
  exit 2
fi
old=$1
new=$2
for tool in "$old" "$new"; do
  if [ ! -x "$tool" ]; then
    echo "$0: $tool is not an executable" >&2
    exit 2
  fi
done
images=${PATCHFIELD_IMAGES:-/usr/share/visp-images-data/ViSP-images}
python=${PATCHFIELD_PYTHON:-/usr/bin/python3}
if [ $# -eq 3 ]; then
  work=$3
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

pairs="castel $images/mbt-depth/castel/castel/image_0000.pgm $images/mbt-depth/castel/castel/image_0005.pgm
cube $images/mbt/cube/image0000.pgm $images/mbt/cube/image0010.pgm
klimt $images/Klimt/Klimt.ppm $images/warp/cv_warp_affine_rot_45_color_bilinear.png"

# prepare A B FOLDER: a mask of A (an ellipse of positions) and one of B (a hole
# and a cut corner), and 200 x 150 crops of both, with their masks, for the
# exact field.
prepare() {
  "$python" - "$@" <<'EOF'
import sys
import numpy as np
from PIL import Image
a_path, b_path, out = sys.argv[1:4]


def save_masks(a, b, prefix):
    (wa, ha), (wb, hb) = a.size, b.size
    y, x = np.mgrid[0:ha, 0:wa]
    inside = ((y - ha / 2) / (0.4 * ha)) ** 2 + ((x - wa / 2) / (0.45 * wa)) ** 2 <= 1
    Image.fromarray((inside * 255).astype(np.uint8)).save(out + "/" + prefix + "mask_a.pgm")
    usable = np.full((hb, wb), 255, np.uint8)
    usable[hb // 3: hb // 2, wb // 4: wb // 2] = 0
    usable[: hb // 5, -(wb // 6):] = 0
    Image.fromarray(usable).save(out + "/" + prefix + "mask_b.pgm")


a, b = Image.open(a_path), Image.open(b_path)
save_masks(a, b, "")
crops = [image.crop((image.size[0] // 4, image.size[1] // 4,
                     image.size[0] // 4 + 200, image.size[1] // 4 + 150)) for image in (a, b)]
crops[0].save(out + "/crop_a.png")
crops[1].save(out + "/crop_b.png")
save_masks(crops[0], crops[1], "crop_")
EOF
}

fields="rows.npy cols.npy ssd.npy offsets.flo"

# run NAME PAIR ARGUMENTS...: both tools on the same images and options, then
# the byte comparison of their fields.
run() {
  name=$1
  pair=$2
  shift 2
  for side in old new; do
    if [ "$side" = old ]; then tool=$old; else tool=$new; fi
    if ! "$tool" match "$@" -o "$work/$side/$pair/$name" -q --only rows,cols,ssd,flo 2>"$work/$side.err"; then
      echo "$pair $name: the $side tool failed: $(cat "$work/$side.err")"
      exit 1
    fi
  done
  for file in $fields; do
    if ! cmp -s "$work/old/$pair/$name/$file" "$work/new/$pair/$name/$file"; then
      echo "differs: $pair $name $file (give a WORKDIR to keep both files)"
      exit 1
    fi
  done
  settings=$((settings + 1))
}

settings=0
while read -r pair a b; do
  in="$work/inputs/$pair"
  mkdir -p "$in" "$work/old/$pair" "$work/new/$pair"
  prepare "$a" "$b" "$in"
  masks="--mask-a $in/mask_a.pgm --mask-b $in/mask_b.pgm"
  crop_masks="--mask-a $in/crop_mask_a.pgm --mask-b $in/crop_mask_b.pgm"
  run default "$pair" "$a" "$b"
  run sequential "$pair" "$a" "$b" --sequential
  # shellcheck disable=SC2086
  run masks "$pair" "$a" "$b" $masks
  # shellcheck disable=SC2086
  run masks_sequential "$pair" "$a" "$b" $masks --sequential
  run window "$pair" "$a" "$b" --max-offset 24
  run window_sequential "$pair" "$a" "$b" --max-offset 24 --sequential
  # Both tools start from the same field: the old tool's default one.
  run init "$pair" "$a" "$b" --init "$work/old/$pair/default" --seed 7
  run init_sequential "$pair" "$a" "$b" --init "$work/old/$pair/default" --seed 7 --sequential
  run k4 "$pair" "$a" "$b" -k 4
  run k4_sequential "$pair" "$a" "$b" -k 4 --sequential
  run four_way "$pair" "$a" "$b" --four-way
  run self "$pair" "$a" --self
  run self_sequential "$pair" "$a" --self --sequential
  run exact "$pair" "$in/crop_a.png" "$in/crop_b.png" --exact
  # shellcheck disable=SC2086
  run exact_masks_window "$pair" "$in/crop_a.png" "$in/crop_b.png" --exact --max-offset 40 $crop_masks
  run exact_k4 "$pair" "$in/crop_a.png" "$in/crop_b.png" --exact -k 4
  echo "$pair: identical ($settings settings so far)"
done <<EOF
$pairs
EOF
echo "identical: $settings settings, $fields each"

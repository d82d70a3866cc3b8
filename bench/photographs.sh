#!/bin/bash
# bench/photographs.sh OUTDIR
#
# Builds the photograph workloads from photographs that a Debian package
# ships (see bench/PHOTOGRAPHS.md for the package, the files and their
# licence):
#   OUTDIR/photos-4x4.ts    1,000,000 4x4 blocks of 8-bit luma from several
#                           photographs (dimension 16, frequency 1)
#   OUTDIR/photo512-4x4.ts  the centred 512x512 square of one photograph,
#                           16,384 blocks
#   OUTDIR/photos-1024.cb   1024 code vectors trained on photos-4x4.ts by 20
#                           rounds of k-means (bench/kmeans_main.cpp), with the
#                           tool $TALIVO_KMEANS, else build/release/bench/talivo_kmeans
# Idempotent: files already built are kept; the package and the JPEG decoder
# are fetched and installed only when missing.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

package=mate-backgrounds
dir=usr/share/backgrounds/mate/nature
photos=(Wood.jpg TwoWings.jpg Storm.jpg RainDrops.jpg Blinds.jpg)
single=Garden.jpg

kmeans=${TALIVO_KMEANS:-$here/../build/release/bench/talivo_kmeans}
codebook() {
  if [[ -s $out/photos-1024.cb ]]; then return; fi
  if [[ ! -x $kmeans ]]; then
    echo "$kmeans missing: build the release preset for photos-1024.cb" >&2
    return
  fi
  "$kmeans" "$out/photos-4x4.ts" "$out/photos-1024.cb" 1024 20 2>/dev/null
  echo "$out/photos-1024.cb: 1024 code vectors"
}

if [[ -s $out/photos-4x4.ts && -s $out/photo512-4x4.ts ]]; then
  codebook
  echo "$out: photograph workloads present"
  exit 0
fi

updated=0
need() {  # need COMMAND PACKAGE
  if ! command -v "$1" >/dev/null 2>&1; then
    if [[ $updated -eq 0 ]]; then apt-get update -qq; updated=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2" >/dev/null
  fi
}
need djpeg libjpeg-turbo-progs
need python3 python3

# The photographs: from the installed package when it is there, else from
# the package file, unpacked into OUTDIR (nothing installed system-wide).
src=/$dir
if [[ ! -f $src/$single ]]; then
  src=$out/pkg/$dir
  if [[ ! -f $src/$single ]]; then
    mkdir -p "$out/pkg"
    (cd "$out/pkg" && { ls ${package}_*.deb >/dev/null 2>&1 ||
      apt-get download "$package" 2>/dev/null ||
      { apt-get update -qq && apt-get download "$package"; }; } &&
      dpkg-deb -x ${package}_*.deb .)
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pgms=()
for f in "${photos[@]}"; do
  djpeg -grayscale -pnm -outfile "$work/${f%.jpg}.pgm" "$src/$f"
  pgms+=("$work/${f%.jpg}.pgm")
done
djpeg -grayscale -pnm -outfile "$work/single.pgm" "$src/$single"

python3 "$here/photo_blocks.py" "$out/photos-4x4.ts" \
  "photographs, 8-bit luma in 4x4 blocks" 1000000 0 "${pgms[@]}"
python3 "$here/photo_blocks.py" "$out/photo512-4x4.ts" \
  "photograph 512x512, 8-bit luma in 4x4 blocks" 0 512 "$work/single.pgm"
codebook

#!/usr/bin/env bash
# Times talivo-image on a synthetic 8-bit gray image of SIZE x SIZE pixels
# (default 2048) in 4 x 4 blocks with a codebook of 256 code vectors (the
# first 256 blocks): cut, rebuild from the codebook alone (search) and from
# the partitioning into PNG and PGM, pack and unpack.  Each step runs REPEAT
# times (default 3) and the run with the least CPU time is kept.
#
# usage: bench/run_image.sh [PROGRAM [CONVERTER]]
#   PROGRAM    default build/release/programs/talivo-image
#   CONVERTER  default build/release/programs/talivo (for the partitioning)
# Prints the table in Markdown.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${1:-$root/build/release/programs/talivo-image}
converter=${2:-$root/build/release/programs/talivo}
size=${SIZE:-2048}
repeat=${REPEAT:-3}
[[ -x $program && -x $converter ]] || { echo "run_image.sh: build the release preset first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "run_image.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$size" <<'PY'
import sys
n = int(sys.argv[1])
state = 0x2545F491
rows = []
for y in range(n):
    row = bytearray(n)
    for x in range(n):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        row[x] = (x // 3 + 2 * (y // 5) + ((x * y) >> 9) + (state >> 28)) & 255
    rows.append(bytes(row))
open("in.pgm", "wb").write(b"P5\n%d %d\n255\n" % (n, n) + b"".join(rows))
PY
"$program" cut in.pgm set.ts
python3 - <<'PY'
data = open("set.ts", "rb").read()
lines = data.split(b"\n", 11)
header = lines[:11]
header[0] = b"VQ CODEBOOK 2.0"
header[3] = header[4] = b"256"
del header[9]  # no description
open("cb.cb", "wb").write(b"\n".join(header) + b"\n" + lines[11][:256 * 21])
PY
"$converter" set cb.cb set.pa

# "wall cpu peak" of the run with the least CPU time
measure() {
  local best="" bestcpu=""
  for ((i = 0; i < repeat; ++i)); do
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" >/dev/null
    read -r wall user sys peak <time.txt
    local cpu
    cpu=$(printf '%.2f' "$(echo "$user + $sys" | bc)")
    if [[ -z $bestcpu ]] || (($(echo "$cpu < $bestcpu" | bc))); then
      bestcpu=$cpu
      best="$wall $cpu $peak"
    fi
  done
  echo "$best"
}

echo "| step | command | wall s | CPU s | peak MB |"
echo "|---|---|---|---|---|"
row() {
  local name=$1
  shift
  read -r wall cpu peak < <(measure "$program" -O "$@")
  printf '| %s | `talivo-image %s` | %s | %s | %d |\n' "$name" "$*" "$wall" "$cpu" $((peak / 1024))
}
row "cut" cut in.pgm set.ts
row "rebuild, search" rebuild set cb out.png
row "rebuild, partitioning" rebuild set cb set.pa out.png
row "rebuild into PGM" rebuild set cb set.pa out.pgm
row "pack" pack set cb set.pa out.vqi
row "unpack" unpack out.vqi back.png

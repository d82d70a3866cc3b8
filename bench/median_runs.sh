# Sourced by the benchmark scripts: whole runs of a command timed from
# outside, with GNU time (Debian's `time`).
#
#   median_runs N COMMAND [ARG ...]
#
# runs COMMAND once untimed, then N times, its output thrown away, and prints
# the median wall seconds and the median peak resident memory of the N runs.
median_runs() {
  local n=$1
  shift
  local record walls=() peaks=()
  record=$(mktemp)
  "$@" >/dev/null 2>&1 || true
  for ((run = 0; run < n; run++)); do
    /usr/bin/time -f "%e %M" -o "$record" "$@" >/dev/null 2>&1 || true
    read -r wall peak <"$record"
    walls+=("$wall")
    peaks+=("$peak")
  done
  rm -f "$record"
  local middle=$(((n + 1) / 2))
  printf 'median of %d runs: %s s wall, %s KiB peak\n' "$n" \
    "$(printf '%s\n' "${walls[@]}" | sort -g | sed -n "${middle}p")" \
    "$(printf '%s\n' "${peaks[@]}" | sort -g | sed -n "${middle}p")"
}

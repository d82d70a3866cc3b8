#!/usr/bin/env bash
# Builds the fuzz targets with the fuzzing compiler and runs every target for
# SECONDS seconds, all of them at the same time.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Environment: TALIVO_FUZZ_JOBS   fuzzer processes per target (default 2)
#              TALIVO_FUZZ_OUT    output directory (default build/fuzz-out)
# Needs afl-fuzz and afl-clang-fast++ (Debian: apt-get install afl++, which
# brings clang), cmake and ninja.  It installs nothing itself.
set -euo pipefail

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
all_targets=(vectorset partitioning filetype cmdline bitstream program stream png netpbm packed text npy vecs labels)
targets=("${@:-${all_targets[@]}}")
jobs=${TALIVO_FUZZ_JOBS:-2}
build=$root/build/fuzz-afl
out=${TALIVO_FUZZ_OUT:-$root/build/fuzz-out}

missing=()
for tool in afl-fuzz afl-clang-fast afl-clang-fast++ cmake ninja; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "missing: ${missing[*]} (on Debian: apt-get install afl++ cmake ninja-build)" >&2
  exit 2
fi

# The whole library and the targets with AddressSanitizer and
# UndefinedBehaviorSanitizer; every report aborts.
export AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DTALIVO_WERROR=OFF -DTALIVO_BUILD_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
ninja -C "$build" -j "$(nproc)" $(printf 'talivo_fuzz_%s ' "${targets[@]}") >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log" >&2; exit 1; }
unset AFL_USE_ASAN AFL_USE_UBSAN AFL_QUIET

# An orderly error exit (status 255, or 1 for exhausted memory) is a normal
# outcome: the fuzzer counts only signals (sanitizer reports abort) and
# time-outs.  A single allocation above 2 GiB fails, which the library turns
# into its out-of-memory stop; memory taken in many small blocks shows up
# as a time-out.
export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2048:malloc_context_size=0"
export UBSAN_OPTIONS="abort_on_error=1:halt_on_error=1:symbolize=0"
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
export AFL_NO_AFFINITY=1 AFL_SKIP_CRASHES=1

dictionary() {
  if [[ $1 == cmdline ]]; then echo "$root/fuzz/dict/cmdline.dict"; else echo "$root/fuzz/dict/files.dict"; fi
}

mkdir -p "$out"
pids=()
for target in "${targets[@]}"; do
  for ((n = 0; n < jobs; n++)); do
    role=-S
    [[ $n -eq 0 ]] && role=-M
    name=${target}_$n
    # Named after the output directory too, so that runs into other output
    # directories at the same time never share a work directory.
    work=/dev/shm/talivo-fuzz-$(basename "$out")-$name
    [[ -d /dev/shm ]] || work=$out/work-$name
    TALIVO_FUZZ_WORKDIR=$work afl-fuzz -i "$root/fuzz/corpus/$target" -o "$out/$target" \
      "$role" "$name" -m none -t 2000 -V "$seconds" -x "$(dictionary "$target")" \
      -- "$build/fuzz/talivo_fuzz_$target" @@ >"$out/$name.log" 2>&1 &
    pids+=($!)
  done
done
echo "fuzzing ${targets[*]} for $seconds s ($jobs processes each); logs and findings in $out"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# Summary: executions and findings per target.
for target in "${targets[@]}"; do
  execs=0 crashes=0 hangs=0
  for stats in "$out/$target"/*/fuzzer_stats; do
    [[ -f $stats ]] || continue
    execs=$((execs + $(awk -F' *: *' '$1=="execs_done"{print $2}' "$stats")))
    crashes=$((crashes + $(awk -F' *: *' '$1=="saved_crashes"||$1=="unique_crashes"{print $2; exit}' "$stats")))
    hangs=$((hangs + $(awk -F' *: *' '$1=="saved_hangs"||$1=="unique_hangs"{print $2; exit}' "$stats")))
  done
  echo "$target: $execs executions, $crashes crashes, $hangs hangs"
done
exit $status

#!/bin/bash
# bench/cluster_hosts.sh BUILD [DATADIR]
#
# The check of bench/cluster_model.py in bench/RESULTS.md ("Training across
# hosts"): talivo-train on 2 and 4 hosts of tests/mpi/hosts.sh (network
# namespaces, one process of $THREADS threads each, TCP alone), first with the
# job's messages on the hosts' bridge (the reference), then on the second
# network with delayed links (Debian's vde2 wirefilter, $DELAYS: one-way ms
# between two hosts as hosts.sh takes them, "D@B" with B Mbit/s a link). For every network the one-way
# delay and the bandwidth are measured (TCP round trips of one byte, a bulk
# transfer of 16 MB between the first two hosts), and the model is given
# those. Per run: the seeding's seconds, the mean k-means iteration (-M0)
# and the mean swap trial (-I$TRIALS); the comparison is of what the delay
# adds to each against the reference, measured and modelled.
#
# BUILD is a build tree with the MPI build (the release preset); DATADIR
# (default /tmp/talivo-hosts) gets $VECTORS vectors of
# bench/cluster_workload.py. Needs root, iproute2 and vde2.
set -euo pipefail
build=${1:?usage: $0 BUILD [DATADIR]}
data=${2:-/tmp/talivo-hosts}
here=$(cd "$(dirname "$0")" && pwd)
train=$(cd "$build/programs" && pwd)/talivo-train
vectors=${VECTORS:-200000}
threads=${THREADS:-2}
trials=${TRIALS:-20}
delays=${DELAYS:-1 5}
host_counts=${HOSTS:-2 4}
mkdir -p "$data"
set_file=$data/synth$vectors.ts
[[ -s $set_file ]] || /usr/bin/python3 "$here/cluster_workload.py" "$set_file" "$vectors"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Runs on the hosts of hosts.sh (environment from it); $1 is the subnet of
# the job's messages.
cat >"$out/job.sh" <<'EOF'
#!/bin/bash
# job.sh SUBNET MEASURE|RUN ARGS...
set -euo pipefail
subnet=$1
what=$2
shift 2
first=$(awk 'NR == 1 { print $3 }' "$TALIVO_LINKS")
second=$(awk 'NR == 2 { print $3 }' "$TALIVO_LINKS")
address() { echo "${subnet%.0/24}.$1"; }
if [[ $what == MEASURE ]]; then
  ip netns exec "$second" /usr/bin/python3 "$PROBE" serve "$(address 2)" &
  server=$!
  ip netns exec "$first" /usr/bin/python3 "$PROBE" probe "$(address 2)"
  wait "$server"
  exit 0
fi
hosts=$(wc -l <"$TALIVO_HOSTFILE")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
exec mpirun -n "$hosts" --hostfile "$TALIVO_HOSTFILE" --map-by node --bind-to none \
  --mca plm_rsh_agent "$TALIVO_AGENT" --mca btl tcp,self --mca pml ob1 \
  --mca btl_tcp_if_include "$subnet" --mca oob_tcp_if_include "$TALIVO_SUBNET" \
  -x TALIVO_THREADS "$@"
EOF
cat >"$out/probe.py" <<'EOF'
"""serve ADDRESS | probe ADDRESS: one-way delay (half the median round trip
of one byte) and bandwidth (16 MB one way) between two hosts."""
import socket, sys, time
mode, address = sys.argv[1], sys.argv[2]
if mode == "serve":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, 5999))
    s.listen(1)
    c, _ = s.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for _ in range(41):
        c.sendall(c.recv(1))
    left = 16 << 20
    while left > 0:
        left -= len(c.recv(1 << 20))
    c.sendall(b"k")
    sys.exit(0)
for _ in range(100):
    try:
        c = socket.create_connection((address, 5999))
        break
    except OSError:
        time.sleep(0.05)
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
trips = []
for _ in range(41):
    t = time.perf_counter()
    c.sendall(b"x")
    c.recv(1)
    trips.append(time.perf_counter() - t)
trips.sort()
block = b"\0" * (1 << 20)
t = time.perf_counter()
for _ in range(16):
    c.sendall(block)
c.recv(1)
seconds = time.perf_counter() - t - trips[20] / 2
print(f"{trips[20] / 2 * 1e3:.3f} {16 * 8 * (1 << 20) / seconds / 1e6:.0f}")
EOF
export PROBE=$out/probe.py TALIVO_THREADS=$threads

# seeding s, mean iteration ms, mean trial ms of a -Q2 log (cumulative times)
parse() {
  awk '
    /^Seeding:/ { seeding = $NF + 0; if ($NF == "s") seeding = $(NF - 1) + 0; last = seeding }
    /^K-means iteration/ { t = $(NF - 1) + 0; if (!trialsSeen) { iterations++; kEnd = t } last = t }
    /^Random swap:/ { t = $(NF - 1) + 0; n = $3 + 0; trialTime += t - last; trialCount += n; last = t
                      trialsSeen = 1 }
    END { printf "%.2f %.1f %.1f\n", seeding, iterations ? 1000 * (kEnd - seeding) / iterations : 0,
          trialCount ? 1000 * trialTime / trialCount : 0 }' "$1"
}

printf "| hosts | network | one-way ms | Mbit/s | seeding s | iteration ms | trial ms | load |\n"
printf "|---:|---|---:|---:|---:|---:|---:|---|\n"
results=$out/results
: >"$results"
for hosts in $host_counts; do
  for delay in bridge $delays; do
    env=()
    if [[ $delay != bridge ]]; then
      env=(TALIVO_HOSTS_DELAY_MS="${delay%@*}")
      [[ $delay == *@* ]] && env+=(TALIVO_HOSTS_MBIT="${delay#*@}")
    fi
    # The network, then the two runs, on one set of hosts.
    env "${env[@]}" bash "$here/../tests/mpi/hosts.sh" "$hosts" bash -c '
      subnet=${TALIVO_SHAPED_SUBNET:-$TALIVO_SUBNET}
      bash "$0" "$subnet" MEASURE > "$1/link"
      cd "$(dirname "$2")"
      bash "$0" "$subnet" RUN "$3" -Q2 -K256 -M0 -O "$2" "$1/m0" > "$1/m0.log" 2>&1
      bash "$0" "$subnet" RUN "$3" -Q2 -K256 -I"$4" -O "$2" "$1/swap" > "$1/swap.log" 2>&1
    ' "$out/job.sh" "$out" "$set_file" "$train" "$trials"
    read -r oneway mbit <"$out/link"
    read -r seeding iteration _ < <(parse "$out/m0.log")
    read -r _ _ trial < <(parse "$out/swap.log")
    echo "$hosts $delay $oneway $mbit $seeding $iteration $trial" >>"$results"
    printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n" "$hosts" \
      "$([[ $delay == bridge ]] && echo bridge || echo "delayed $delay")" "$oneway" "$mbit" \
      "$seeding" "$iteration" "$trial" "$(load)"
  done
done

# What the delay adds against the bridge, measured and modelled.
echo
echo "| hosts | network | added seeding s, measured / model | added iteration ms, measured / model | added trial ms, measured / model |"
echo "|---:|---|---:|---:|---:|"
while read -r hosts delay oneway mbit seeding iteration trial; do
  if [[ $delay == bridge ]]; then
    ref=("$oneway" "$mbit" "$seeding" "$iteration" "$trial")
    continue
  fi
  model() {  # one-way Mbit -> seeding ms, iteration ms, trial ms
    /usr/bin/python3 "$here/cluster_model.py" --check -P "$hosts" -N "$vectors" \
      --delay-ms "$1" --mbit "$2" ${MODEL_ARGS:-} |
      sed -E 's/.*iteration ([0-9.]+) ms.*trial ([0-9.]+) ms.*seeding ([0-9.]+) ms.*/\3 \1 \2/'
  }
  read -r ms0 mi0 mt0 < <(model "${ref[0]}" "${ref[1]}")
  read -r ms1 mi1 mt1 < <(model "$oneway" "$mbit")
  awk -v h="$hosts" -v d="$delay" -v s="$seeding" -v i="$iteration" -v t="$trial" \
    -v s0="${ref[2]}" -v i0="${ref[3]}" -v t0="${ref[4]}" \
    -v ms="$(awk -v a="$ms1" -v b="$ms0" 'BEGIN { print (a - b) / 1000 }')" \
    -v mi="$(awk -v a="$mi1" -v b="$mi0" 'BEGIN { print a - b }')" \
    -v mt="$(awk -v a="$mt1" -v b="$mt0" 'BEGIN { print a - b }')" '
    function cell(m, p) { return sprintf("%.2f / %.2f (%+.0f %%)", m, p, p ? 100 * (m - p) / p : 0) }
    BEGIN { printf "| %s | delayed %s | %s | %s | %s |\n", h, d, cell(s - s0, ms), cell(i - i0, mi),
            cell(t - t0, mt) }'
done <"$results"

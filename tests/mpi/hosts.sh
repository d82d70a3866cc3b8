#!/usr/bin/env bash
# Hosts with a network of their own, on one machine: a recipe for running the
# programs under mpirun across hosts, and the set-up of the tests that do.
#
#   hosts.sh N COMMAND...   makes N hosts, runs COMMAND, removes the hosts
#   hosts.sh agent HOST COMMAND
#                           runs COMMAND on HOST (Open MPI's launcher agent)
#
# Each host is a network namespace with one end of a veth pair; the other ends
# are on a bridge that carries a private subnet (10.231.S.0/24, the first S
# that no other set of hosts uses), the machine itself being 10.231.S.254.
# A host's name is its address.  COMMAND sees
#
#   TALIVO_HOSTFILE   a hostfile with one slot per host
#   TALIVO_AGENT      this script with "agent" appended to it, for
#                     --mca plm_rsh_agent
#   TALIVO_SUBNET     the subnet, for btl_tcp_if_include and oob_tcp_if_include
#   TALIVO_LINKS      one line per host: its address, the host end of its
#                     veth pair, its namespace, the machine's end
#   TALIVO_SHAPED_SUBNET
#                     with TALIVO_HOSTS_DELAY_MS set: the subnet of a second
#                     network between the hosts whose links delay each frame
#                     (10.232.S.0/24, host i at 10.232.S.i), for
#                     btl_tcp_if_include, so that the job's messages take it
#                     while the launcher keeps the bridge
#
# and runs as, for three hosts,
#
#   mpirun -n 3 --hostfile "$TALIVO_HOSTFILE" --map-by node \
#       --mca plm_rsh_agent "$TALIVO_AGENT" \
#       --mca btl tcp,self --mca pml ob1 \
#       --mca btl_tcp_if_include "$TALIVO_SUBNET" \
#       --mca oob_tcp_if_include "$TALIVO_SUBNET" \
#       talivo-train trainingset codebook
#
# (as root, with --allow-run-as-root or OMPI_ALLOW_RUN_AS_ROOT=1 and
# OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1).  On a real cluster the same mpirun line
# holds, with a hostfile of the cluster's names ("node1 slots=1"), ssh as the
# agent (Open MPI's default) and the cluster's own subnet; the files must be
# under the same path on every host, which here they are, since the hosts
# share the machine's file system.
#
# TALIVO_HOSTS_DELAY_MS=d gives the second network a one-way delay of d ms
# between two hosts (d / 2 on each host's link) and TALIVO_HOSTS_MBIT=b a
# bandwidth of b Mbit/s a link, for kernels without sch_netem: every host's
# tap device is plugged into a VDE switch of its own, joined to a central
# one through Debian's vde2 wirefilter (which delays in whole
# milliseconds).
#
# Making hosts needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN) and iproute2
# (Debian: iproute2).  Where they cannot be made, the script says so on
# standard error and exits with status 77, which the tests take as a skip.
set -euo pipefail

readonly kCannot=77

if [[ ${1:-} == agent ]]; then
  # Open MPI calls the agent as ssh: the host, then the remote command as
  # words that a shell joins and runs.  The host's address names its
  # namespace.
  host=$2
  shift 2
  namespace=$(awk -v host="$host" '$1 == host { print $3 }' "${TALIVO_LINKS:-/dev/null}")
  if [[ -z $namespace ]]; then
    echo "hosts.sh agent: no host $host" >&2
    exit 255
  fi
  # Each host has a name of its own too (a UTS namespace), as a real host
  # has.
  exec ip netns exec "$namespace" unshare --uts sh -c "hostname '$host' && $*"
fi

usage() {
  echo "usage: hosts.sh N COMMAND... | hosts.sh agent HOST COMMAND" >&2
  exit 2
}
[[ $# -ge 2 && $1 =~ ^[1-9][0-9]*$ && $1 -le 32 ]] || usage
count=$1
shift

cannot() {
  echo "hosts.sh: cannot make hosts: $*" >&2
  exit "$kCannot"
}
[[ $(id -u) -eq 0 ]] || cannot "not root (network namespaces need CAP_NET_ADMIN)"
command -v ip >/dev/null || cannot "no ip command (Debian: iproute2)"
command -v unshare >/dev/null || cannot "no unshare command (Debian: util-linux)"
command -v flock >/dev/null || cannot "no flock command (Debian: util-linux)"

# Names of our own: several sets of hosts may live at once.
readonly tag="tv$$"
readonly bridge="${tag}br"
workdir=$(mktemp -d)
made_namespaces=()
made_links=()
shaped=${TALIVO_HOSTS_DELAY_MS:-}
if [[ -n $shaped ]]; then
  for tool in vde_switch vde_plug2tap wirefilter; do
    command -v "$tool" >/dev/null || cannot "no $tool for the delayed links (Debian: vde2)"
  done
fi

cleanup() {
  set +e
  local name pidfile pid
  for pidfile in "$workdir"/*.pid; do
    pid=$(cat "$pidfile" 2>/dev/null)
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
  done
  for name in "${made_links[@]}"; do ip link del "$name" 2>/dev/null || true; done
  for name in "${made_namespaces[@]}"; do ip netns del "$name" 2>/dev/null || true; done
  ip link del "$bridge" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The subnet is taken under a lock (on this script, so that no lock file is
# left), with the bridge that holds it.
exec {lock}<"${BASH_SOURCE[0]}"
flock "$lock"
subnet_id=
for ((s = 20; s < 250; s++)); do
  if ! ip -o -4 addr show | grep -q " 10\.231\.$s\.254/"; then
    subnet_id=$s
    break
  fi
done
[[ -n $subnet_id ]] || cannot "every subnet 10.231.20-249.0/24 is in use"
readonly subnet="10.231.$subnet_id.0/24"
ip link add "$bridge" type bridge 2>/dev/null || cannot "no bridge (ip link add type bridge)"
made_links+=("$bridge")
ip addr add "10.231.$subnet_id.254/24" dev "$bridge"
flock -u "$lock"
exec {lock}>&-
ip link set "$bridge" up

: >"$workdir/hostfile"
: >"$workdir/links"
for ((i = 1; i <= count; i++)); do
  namespace="${tag}h$i"
  address="10.231.$subnet_id.$i"
  ip netns add "$namespace" 2>/dev/null || cannot "no network namespace (ip netns add)"
  made_namespaces+=("$namespace")
  ip link add "${tag}v$i" type veth peer name "${tag}p$i" ||
    cannot "no veth pair (ip link add type veth)"
  made_links+=("${tag}v$i")
  ip link set "${tag}p$i" netns "$namespace"
  ip link set "${tag}v$i" master "$bridge" up
  ip -n "$namespace" link set lo up
  ip -n "$namespace" addr add "$address/24" dev "${tag}p$i"
  ip -n "$namespace" link set "${tag}p$i" up
  echo "$address slots=1" >>"$workdir/hostfile"
  echo "$address ${tag}p$i $namespace ${tag}v$i" >>"$workdir/links"
done
# Links come up in the background: wait until every bridge port forwards
# (state 3) and every host end is up.
for ((i = 1; i <= count; i++)); do
  for ((try = 0; try < 100; try++)); do
    [[ $(cat "/sys/class/net/${tag}v$i/brport/state" 2>/dev/null) == 3 ]] &&
      ip -n "${tag}h$i" -o link show dev "${tag}p$i" | grep -q "state UP" && break
    sleep 0.05
  done
done

if [[ -n $shaped ]]; then
  half=$(awk -v d="$shaped" 'BEGIN { print d / 2 }')
  band=()
  [[ -n ${TALIVO_HOSTS_MBIT:-} ]] &&
    band=(-b "$(awk -v b="$TALIVO_HOSTS_MBIT" 'BEGIN { printf "%d", b * 1e6 / 8 }')")
  vde_switch -s "$workdir/central" -d -p "$workdir/central.pid" >/dev/null
  for ((i = 1; i <= count; i++)); do
    tap="${tag}t$i"
    vde_switch -s "$workdir/switch$i" -d -p "$workdir/switch$i.pid" >/dev/null
    ip -n "${tag}h$i" tuntap add dev "$tap" mode tap || cannot "no tap device (/dev/net/tun)"
    ip -n "${tag}h$i" addr add "10.232.$subnet_id.$i/24" dev "$tap"
    ip -n "${tag}h$i" link set "$tap" up
    ip netns exec "${tag}h$i" vde_plug2tap -s "$workdir/switch$i" -d -P "$workdir/tap$i.pid" "$tap"
    wirefilter -v "$workdir/switch$i:$workdir/central" -d "$half" "${band[@]}" --daemon \
      --pidfile "$workdir/wire$i.pid" </dev/null >/dev/null
  done
  export TALIVO_SHAPED_SUBNET="10.232.$subnet_id.0/24"
fi

export TALIVO_HOSTFILE="$workdir/hostfile"
export TALIVO_AGENT="$(realpath "${BASH_SOURCE[0]}") agent"
export TALIVO_SUBNET="$subnet"
export TALIVO_LINKS="$workdir/links"
status=0
"$@" || status=$?
exit "$status"

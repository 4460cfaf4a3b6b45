# Shared by scripts/run and scripts/test: installs the Debian packages the
# build needs when they are missing, then configures and builds.
# Sourced, not run.

QLM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# QLM_SANITIZE=1 builds with the address and undefined-behaviour sanitizers
# into a folder of its own.
QLM_SANITIZE=${QLM_SANITIZE:-0}
if [ "$QLM_SANITIZE" = 1 ]; then
  QLM_BUILD=${QLM_BUILD:-$QLM_ROOT/build-sanitize}
else
  QLM_BUILD=${QLM_BUILD:-$QLM_ROOT/build}
fi

QLM_PACKAGES=(
  g++ cmake ninja-build
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libboost-test-dev libboost-timer-dev
  librocksdb-dev libsqlite3-dev
)

qlm_install_packages() {
  local missing=()
  local package
  for package in "${QLM_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# qlm_build [TARGET...]: configures QLM_BUILD and builds the given targets,
# or everything when none is given.
qlm_build() {
  local sanitize=OFF
  [ "$QLM_SANITIZE" = 1 ] && sanitize=ON
  cmake -S "$QLM_ROOT" -B "$QLM_BUILD" -G Ninja -DQLM_SANITIZE=$sanitize >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$QLM_BUILD" --target "$@"
  else
    cmake --build "$QLM_BUILD"
  fi
}

# The workloads osbench_32 reports, in the order it runs them, each on a
# line "N msec LABEL" (source/qlm/bench/bench_command.cpp).
QLM_BENCH_LABELS=(
  ": Insert"
  ": Insert in transaction. 20rec x 1000times."
  ": Insert by bulkmode. 20rec x 1000times."
  ": read each record."
  ": read each record with snapshpot."
  ": read range. 20rec x 1000times."
  ": read range with snapshot. 20rec x 1000times."
  ": update."
  ": update in transaction. 20rec x 1000times."
)

# qlm_run_benchmark URI: runs all nine workloads of osbench_32 on URI (a
# server URI or a local path), prints its report, and fails unless it exits
# with 0 and reports each workload once, in order, with a time.
qlm_run_benchmark() {
  local uri=$1 output status=0
  echo "== osbench_32 $uri 0 -1"
  output=$("$QLM_BUILD/bin/osbench_32" "$uri" 0 -1 2>&1) || status=$?
  printf '%s\n' "$output"
  if [ "$status" -ne 0 ]; then
    echo "*** osbench_32 exited with $status" >&2
    return 1
  fi
  local reported expected
  reported=$(printf '%s\n' "$output" | tr -d '\r' | grep -E '^[0-9]+ msec ' | sed -E 's/^[0-9]+ msec //')
  expected=$(printf '%s\n' "${QLM_BENCH_LABELS[@]}")
  if [ "$reported" != "$expected" ]; then
    echo "*** osbench_32 did not report the nine workloads" >&2
    return 1
  fi
}

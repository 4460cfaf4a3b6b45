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
  librocksdb-dev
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

qlm_build() {
  local sanitize=OFF
  [ "$QLM_SANITIZE" = 1 ] && sanitize=ON
  cmake -S "$QLM_ROOT" -B "$QLM_BUILD" -G Ninja -DQLM_SANITIZE=$sanitize >/dev/null
  cmake --build "$QLM_BUILD"
}

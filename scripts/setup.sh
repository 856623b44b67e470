#!/usr/bin/env bash
# Installs every Debian package Fablor needs to build, test and benchmark.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  g++ cmake ninja-build ccache pkg-config git ca-certificates
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libsqlite3-dev libmariadb-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libicu-dev
  libyaml-cpp-dev libssl-dev libcrypt-dev libcurl4-openssl-dev
  libzip-dev zipcmp zipmerge ziptool libpng-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server curl procps tzdata
)
# Extra packages for tests and benchmarks: clang (fuzzer), wrk and nginx (bench).
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--all" ]; then
  PKGS+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = "--bench" ] || [ "${1:-}" = "--all" ]; then
  PKGS+=(wrk nginx-light)
fi
# ---- front-end: Node and npm build web/; chromium runs the browser tests.
# A node already on the PATH (from any source) is used as it is.
if ! command -v node >/dev/null 2>&1; then
  PKGS+=(nodejs npm)
fi
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--all" ]; then
  PKGS+=(chromium fonts-wqy-microhei)
fi
# ---- end of front-end

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -o DPkg::Lock::Timeout=300
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${missing[@]}"

#!/usr/bin/env bash
# Login burst over loopback: many client addresses (X-Forwarded-For from a
# trusted loopback proxy) each spend their whole login allowance at once,
# while one client keeps asking GET /api/v1/health. Prints logins per second
# and the health latencies during the burst.
#   bench/login.sh [addresses=40] [concurrency=32]
#   BENCH_BUILD=build bench/login.sh   use an existing build tree
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ADDRS=${1:-40}
CONC=${2:-32}
B=${BENCH_BUILD:-$ROOT/build-bench}
case $B in /*) ;; *) B=$ROOT/$B ;; esac
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$B" fablor >/dev/null

W=$(mktemp -d /tmp/fablor-login-bench-XXXXXX)
PORT=${BENCH_PORT:-18951}
cleanup() {
  [ -n "${FPID:-}" ] && kill "$FPID" 2>/dev/null || true
  sleep 0.3
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/config" "$W/data"
cat > "$W/config/config.yaml" <<YAML
server:
  port: $PORT
  mode: release
  trusted_proxies: ["127.0.0.1"]
database:
  driver: sqlite
  dsn: data/kelpo.db
jwt:
  secret: "bench-secret-bench-secret-bench-secret"
cron:
  enabled: false
ratelimit:
  login_per_min: 5
log:
  file: $W/fablor.log
YAML
cd "$W"
BLOG_HOME=1 BLOG_ADMIN_USER=admin BLOG_ADMIN_PASS=bench-admin-pass "$B/fablor" > "$W/fablor.out" 2>&1 &
FPID=$!
cd "$ROOT"
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$PORT/api/v1/health" -o /dev/null && break; sleep 0.05; done
python3 "$ROOT/bench/login_burst.py" "$PORT" "$ADDRS" "$CONC" admin bench-admin-pass
echo "cores: $(nproc); server threads: $(ls /proc/$FPID/task | wc -l)"

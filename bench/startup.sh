#!/usr/bin/env bash
# Time from exec to the first answered request, on a fresh SQLite database
# (migrate, seed, one bcrypt hash) and on an existing one.
#   bench/startup.sh [runs=5]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-5}
B=$ROOT/build-bench
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$B" fablor >/dev/null
W=$(mktemp -d /tmp/fablor-startup-XXXXXX)
trap 'rm -rf "$W"' EXIT
PORT=18951
mkdir -p "$W/config" "$W/data"
cat > "$W/config/config.yaml" <<YAML
server:
  port: $PORT
  mode: release
database:
  driver: sqlite
  dsn: data/kelpo.db
jwt:
  secret: "startup-secret-startup-secret-startup"
cron:
  enabled: false
log:
  file: $W/fablor.log
YAML
once() {
  local t0 t1 pid
  cd "$W"
  t0=$(date +%s%N)
  BLOG_HOME=1 BLOG_ADMIN_PASS=bench-pass-1 "$B/fablor" >/dev/null 2>&1 &
  pid=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$PORT/api/v1/health"; do sleep 0.002; done
  t1=$(date +%s%N)
  kill -TERM $pid; wait $pid || true
  cd "$ROOT"
  echo $(( (t1 - t0) / 1000000 ))
}
rm -f "$W/data/kelpo.db"*
echo "fresh database: $(once) ms"
printf "existing database:"
for _ in $(seq "$RUNS"); do printf " %s" "$(once)"; done
echo " ms"

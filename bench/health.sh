#!/usr/bin/env bash
# Throughput of GET /api/v1/health against nginx serving the same bytes as a
# static file on loopback (the practical ceiling of this machine).
#   bench/health.sh [duration_s=10] [connections=64]
# Needs wrk and nginx (scripts/setup.sh --bench). Builds a Release tree in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
DUR=${1:-10}
CONN=${2:-64}
THREADS=2
ROOT=$PWD
B=$ROOT/build-bench
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$B" fablor >/dev/null
W=$(mktemp -d /tmp/fablor-bench-XXXXXX)
chmod 755 "$W"  # nginx workers run as another user
FPORT=18931
NPORT=18932
cleanup() {
  [ -n "${FPID:-}" ] && kill "$FPID" 2>/dev/null || true
  [ -f "$W/nginx.pid" ] && kill "$(cat "$W/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/config" "$W/www"
cat > "$W/config/config.yaml" <<YAML
server:
  port: $FPORT
  mode: release
database:
  driver: sqlite
  dsn: $W/kelpo.db
jwt:
  secret: "bench-secret-bench-secret-bench-secret"
cron:
  enabled: false
log:
  file: $W/fablor.log
YAML
cd "$W"
BLOG_HOME=1 "$B/fablor" > "$W/fablor.out" 2>&1 &
FPID=$!
cd "$ROOT"
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$FPORT/api/v1/health" -o "$W/www/health.json" && break; sleep 0.1; done

cat > "$W/nginx.conf" <<NGINX
worker_processes auto;
pid $W/nginx.pid;
error_log $W/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $W/nginx-access.log;
  server {
    listen 127.0.0.1:$NPORT;
    root $W/www;
    location / { default_type application/json; }
  }
}
NGINX
nginx -c "$W/nginx.conf"
sleep 0.5

sleep 1
RSS_IDLE=$(awk '/VmRSS/ {print $2}' /proc/$FPID/status)
THREADS_N=$(ls /proc/$FPID/task | wc -l)

run() {
  wrk -t$THREADS -c"$CONN" -d"${DUR}s" --latency "$1" > "$W/wrk.txt"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$W/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$W/wrk.txt")
  echo "$rps $p99"
}
read -r F_RPS F_P99 < <(run "http://127.0.0.1:$FPORT/api/v1/health")
RSS_LOAD=$(awk '/VmRSS/ {print $2}' /proc/$FPID/status)
read -r N_RPS N_P99 < <(run "http://127.0.0.1:$NPORT/health.json")

echo "connections=$CONN duration=${DUR}s wrk_threads=$THREADS"
echo "fablor  /api/v1/health : $F_RPS req/s  p99 $F_P99"
echo "nginx   /health.json   : $N_RPS req/s  p99 $N_P99"
awk -v f="$F_RPS" -v n="$N_RPS" 'BEGIN { printf "ratio fablor/nginx     : %.2f\n", f/n }'
echo "fablor RSS idle ${RSS_IDLE} kB, after load ${RSS_LOAD} kB, threads ${THREADS_N}"

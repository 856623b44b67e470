#!/usr/bin/env bash
# Load test over loopback with wrk: the health route, a small JSON route, the
# post list, a post detail and search on a generated 10,000-post SQLite blog,
# and nginx serving the health answer as a static file (the machine's ceiling),
# all in one run.
#   bench/http.sh [seconds=10] [connections=64] [posts=10000]
#   HEALTH_ONLY=1 bench/http.sh ...   only nginx and the health route, on an empty blog
# Needs wrk and nginx (scripts/setup.sh --bench). Builds a Release tree in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DUR=${1:-10}
CONN=${2:-64}
POSTS=${3:-10000}
B=$ROOT/build-bench
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$B" fablor gen_blog >/dev/null

W=$(mktemp -d /tmp/fablor-http-bench-XXXXXX)
chmod 755 "$W"  # nginx workers run as another user
FPORT=18941
NPORT=18942
cleanup() {
  [ -n "${FPID:-}" ] && kill "$FPID" 2>/dev/null || true
  [ -f "$W/nginx.pid" ] && kill "$(cat "$W/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/config" "$W/www" "$W/data"
if [ "${HEALTH_ONLY:-0}" != 1 ]; then
  # The generated blog is kept between runs (it takes a while to build).
  DBFILE=$B/blog-$POSTS.db
  if [ ! -f "$DBFILE" ]; then
    "$B/gen_blog" "$DBFILE.tmp" "$POSTS" >/dev/null
    mv "$DBFILE.tmp" "$DBFILE"
    rm -f "$DBFILE.tmp-wal" "$DBFILE.tmp-shm"
  fi
  cp "$DBFILE" "$W/data/kelpo.db"
fi
cat > "$W/config/config.yaml" <<YAML
server:
  port: $FPORT
  mode: release
database:
  driver: sqlite
  dsn: data/kelpo.db
jwt:
  secret: "bench-secret-bench-secret-bench-secret"
cron:
  enabled: false
log:
  file: $W/fablor.log
YAML
cd "$W"
BLOG_HOME=1 BLOG_ADMIN_PASS=bench-admin-pass "$B/fablor" > "$W/fablor.out" 2>&1 &
FPID=$!
cd "$ROOT"
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$FPORT/api/v1/health" -o "$W/www/health.json" && break; sleep 0.05; done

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
sleep 1
RSS_IDLE=$(awk '/VmRSS/ {print $2}' /proc/$FPID/status)
THREADS_N=$(ls /proc/$FPID/task | wc -l)

printf "%-34s %12s %10s %10s\n" "route" "req/s" "p50" "p99"
run() {
  local name=$1 url=$2
  wrk -t2 -c"$CONN" -d"${DUR}s" --latency "$url" > "$W/wrk.txt"
  local rps p50 p99 non2xx
  rps=$(awk '/Requests\/sec/ {print $2}' "$W/wrk.txt")
  p50=$(awk '$1=="50%" {print $2}' "$W/wrk.txt")
  p99=$(awk '$1=="99%" {print $2}' "$W/wrk.txt")
  non2xx=$(awk '/Non-2xx/ {print $5}' "$W/wrk.txt")
  printf "%-34s %12s %10s %10s %s\n" "$name" "$rps" "$p50" "$p99" "${non2xx:+non-2xx: $non2xx}"
}
run "nginx static /health.json" "http://127.0.0.1:$NPORT/health.json"
run "GET /api/v1/health" "http://127.0.0.1:$FPORT/api/v1/health"
if [ "${HEALTH_ONLY:-0}" != 1 ]; then
run "GET /api/v1/categories" "http://127.0.0.1:$FPORT/api/v1/categories"
run "GET /api/v1/posts" "http://127.0.0.1:$FPORT/api/v1/posts"
run "GET /api/v1/posts/post-4321" "http://127.0.0.1:$FPORT/api/v1/posts/post-4321"
run "GET /api/v1/search?q=缓存设计" "http://127.0.0.1:$FPORT/api/v1/search?q=%E7%BC%93%E5%AD%98%E8%AE%BE%E8%AE%A1"
fi
RSS_LOAD=$(awk '/VmRSS/ {print $2}' /proc/$FPID/status)
echo "fablor RSS idle ${RSS_IDLE} kB, after load ${RSS_LOAD} kB, threads ${THREADS_N}; posts=$POSTS conn=$CONN dur=${DUR}s"

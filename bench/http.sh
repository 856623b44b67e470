#!/usr/bin/env bash
# Load test over loopback with wrk: the health route, a small JSON route, the
# post list, a post detail and search on a generated 10,000-post SQLite blog,
# and nginx serving the health answer as a static file (the machine's ceiling),
# all in one run.
#   bench/http.sh [seconds=10] [connections=64] [posts=10000]
#   HEALTH_ONLY=1 bench/http.sh ...   only nginx and the health route, on an empty blog
# Needs wrk and nginx (scripts/setup.sh --bench). Builds a Release tree in
# build-bench/ (or $BENCH_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DUR=${1:-10}
CONN=${2:-64}
POSTS=${3:-10000}
. bench/lib.sh
bench_tree fablor gen_blog

W=$(mktemp -d /tmp/fablor-http-bench-XXXXXX)
FPORT=18941
NPORT=18942
trap 'bench_cleanup; rm -rf "$W"' EXIT

bench_site "$W" "$FPORT"
# The generated blog is kept between runs (it takes a while to build).
[ "${HEALTH_ONLY:-0}" != 1 ] && cp "$(bench_blog "$POSTS")" "$W/data/kelpo.db"
bench_start "$W" "$FPORT"
bench_nginx "$W" "$NPORT"
curl -sf "http://127.0.0.1:$FPORT/api/v1/health" -o "$W/www/health.json"
sleep 1
RSS_IDLE=$(awk '/VmRSS/ {print $2}' /proc/$FPID/status)
THREADS_N=$(ls /proc/$FPID/task | wc -l)

printf "%-34s %12s %10s %10s\n" "route" "req/s" "p50 ms" "p99 ms"
run() {
  local r
  r=($(bench_wrk "$2"))
  printf "%-34s %12s %10s %10s %s\n" "$1" "${r[0]}" "${r[1]}" "${r[2]}" \
    "$([ "${r[3]}" != 0 ] && echo "non-2xx: ${r[3]}")"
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

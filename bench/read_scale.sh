#!/usr/bin/env bash
# Public reads at several blog sizes, in one run: for each size (generated
# SQLite blogs) and each route (health, post list, post detail, search), wrk
# against nginx serving the very bytes the server answered as a static file,
# then against the server; both write an access log. Prints req/s, p50, p99,
# the ratio to nginx, the server's resident memory (peak and after load) and
# the database file's size. Loopback only.
#   bench/read_scale.sh [seconds=10] [connections=64] [sizes="1000 10000 100000"]
# Needs wrk and nginx (scripts/setup.sh --bench). Builds a Release tree in
# build-bench/ (or $BENCH_BUILD) and keeps the generated blogs there
# (generation is timed).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DUR=${1:-10}
CONN=${2:-64}
SIZES=${3:-"1000 10000 100000"}
# BENCH_BUILD=build reuses the development tree (configured with -DFABLOR_BENCH=ON).
B=$ROOT/${BENCH_BUILD:-build-bench}
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$B" fablor gen_blog >/dev/null

W=$(mktemp -d /tmp/fablor-read-bench-XXXXXX)
chmod 755 "$W"  # nginx workers run as another user
FPORT=${FPORT:-18951}
NPORT=${NPORT:-18952}
FPID=
stop_server() {
  if [ -n "$FPID" ]; then
    kill "$FPID" 2>/dev/null || true
    wait "$FPID" 2>/dev/null || true
    FPID=
  fi
}
cleanup() {
  stop_server
  [ -f "$W/nginx.pid" ] && kill "$(cat "$W/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/www"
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

# wrk's latency ("850.00us", "1.20ms", "2.01s") in milliseconds.
ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
    printf "%.2f", n }'
}
# "req/s p50 p99 non2xx" of one wrk run.
measure() {
  wrk -t2 -c"$CONN" -d"${DUR}s" --latency "$1" > "$W/wrk.txt"
  local rps p50 p99 bad
  rps=$(awk '/Requests\/sec/ {printf "%d", $2}' "$W/wrk.txt")
  p50=$(ms "$(awk '$1=="50%" {print $2}' "$W/wrk.txt")")
  p99=$(ms "$(awk '$1=="99%" {print $2}' "$W/wrk.txt")")
  bad=$(awk '/Non-2xx/ {print $5}' "$W/wrk.txt")
  echo "$rps $p50 $p99 ${bad:-0}"
}

printf "\n%-8s %-9s %10s %9s %9s %10s %9s %9s %7s %s\n" posts route "req/s" "p50 ms" "p99 ms" \
  "nginx r/s" "ng p50" "ng p99" ratio note
SUMMARY=()
for N in $SIZES; do
  DBFILE=$B/blog-$N.db
  if [ ! -f "$DBFILE" ]; then
    t0=$(date +%s.%N)
    "$B/gen_blog" "$DBFILE.tmp" "$N" >/dev/null
    sqlite3 "$DBFILE.tmp" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null 2>&1 || true
    mv "$DBFILE.tmp" "$DBFILE"
    rm -f "$DBFILE.tmp-wal" "$DBFILE.tmp-shm"
    t1=$(date +%s.%N)
    SUMMARY+=("generated $N posts in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", b - a}') s")
  fi
  S=$W/site-$N
  mkdir -p "$S/config" "$S/data"
  cp "$DBFILE" "$S/data/kelpo.db"
  cat > "$S/config/config.yaml" <<YAML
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
  file: $S/fablor.log
YAML
  (cd "$S" && exec env BLOG_HOME=1 BLOG_ADMIN_PASS=bench-admin-pass "$B/fablor" > "$S/fablor.out" 2>&1) &
  FPID=$!
  for _ in $(seq 400); do curl -sf "http://127.0.0.1:$FPORT/api/v1/health" -o /dev/null && break; sleep 0.05; done

  DETAIL=post-$((N / 2 + 1))
  ROUTES=(
    "health /api/v1/health"
    "list /api/v1/posts"
    "detail /api/v1/posts/$DETAIL"
    "search /api/v1/search?q=%E7%BC%93%E5%AD%98%E8%AE%BE%E8%AE%A1"
  )
  for r in "${ROUTES[@]}"; do
    name=${r%% *}
    path=${r#* }
    # The same bytes as a static file for nginx.
    curl -sf "http://127.0.0.1:$FPORT$path" -o "$W/www/$N-$name.json"
    ng=($(measure "http://127.0.0.1:$NPORT/$N-$name.json"))
    sv=($(measure "http://127.0.0.1:$FPORT$path"))
    ratio=$(awk -v a="${sv[0]}" -v b="${ng[0]}" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    note=""
    [ "${sv[3]}" != 0 ] && note="non-2xx ${sv[3]}"
    printf "%-8s %-9s %10s %9s %9s %10s %9s %9s %7s %s\n" "$N" "$name" "${sv[0]}" "${sv[1]}" \
      "${sv[2]}" "${ng[0]}" "${ng[1]}" "${ng[2]}" "$ratio" "$note"
  done
  HWM=$(awk '/VmHWM/ {print $2}' "/proc/$FPID/status")
  RSS=$(awk '/VmRSS/ {print $2}' "/proc/$FPID/status")
  stop_server
  DBSIZE=$(du -k "$S/data/kelpo.db" | awk '{print $1}')
  WAL=$(du -k "$S/data/kelpo.db-wal" 2>/dev/null | awk '{print $1}')
  SUMMARY+=("$N posts: server RSS peak ${HWM} kB, after load ${RSS} kB; database ${DBSIZE} kB (+ wal ${WAL:-0} kB); access log $(wc -l < "$S/fablor.log") lines")
  rm -rf "$S"
done
echo
for line in "${SUMMARY[@]}"; do echo "$line"; done
echo "wrk -t2 -c$CONN -d${DUR}s; nginx worker_processes auto; loopback"

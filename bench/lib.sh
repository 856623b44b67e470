# Shared pieces of the shell benchmarks; sourced, not run. Loopback only.
#   bench_tree TARGET...        configure $B (BENCH_BUILD or build-bench/) as Release, build targets
#   bench_blog N                path of a generated N-post SQLite blog kept in $B (made once, timed)
#   bench_site DIR PORT [SERVER [YAML]]  a site folder with config.yaml (SQLite at
#                               data/kelpo.db); SERVER: more lines of the server section
#   bench_start DIR PORT        start the server in DIR (FPID), wait for its health route
#   bench_stop                  stop it
#   bench_nginx DIR PORT        nginx serving DIR/www as JSON, with an access log (stopped at exit)
#   bench_wrk URL               "req/s p50-ms p99-ms non-2xx" of one wrk run ($DUR s, $CONN connections)
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
B=${BENCH_BUILD:-$ROOT/build-bench}
case $B in /*) ;; *) B=$ROOT/$B ;; esac
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
FPID=
NGINX_PID_FILE=

bench_tree() {
  if [ ! -f "$B/build.ninja" ]; then
    cmake -S "$ROOT" -B "$B" -G Ninja -DFABLOR_BENCH=ON -DFABLOR_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  ninja -C "$B" "$@" >/dev/null
}

# Generation goes through the migration, so the blog carries its search index.
bench_blog() {
  local n=$1 db=$B/blog-$1.db t0 t1
  if [ ! -f "$db" ]; then
    t0=$(date +%s.%N)
    "$B/gen_blog" "$db.tmp" "$n" >/dev/null
    sqlite3 "$db.tmp" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null 2>&1 || true
    mv "$db.tmp" "$db"
    rm -f "$db.tmp-wal" "$db.tmp-shm"
    t1=$(date +%s.%N)
    echo "generated $n posts in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", b - a}') s" >&2
  fi
  echo "$db"
}

bench_site() {
  local dir=$1 port=$2 server=${3:-} extra=${4:-}
  mkdir -p "$dir/config" "$dir/data"
  cat > "$dir/config/config.yaml" <<YAML
server:
  port: $port
  mode: release
${server:+  $server}
database:
  driver: sqlite
  dsn: data/kelpo.db
jwt:
  secret: "bench-secret-bench-secret-bench-secret"
cron:
  enabled: false
log:
  file: $dir/fablor.log
$extra
YAML
}

bench_start() {
  local dir=$1 port=$2
  (cd "$dir" && exec env BLOG_HOME=1 BLOG_ADMIN_USER=admin BLOG_ADMIN_PASS=bench-admin-pass \
    "$B/fablor" > "$dir/fablor.out" 2>&1) &
  FPID=$!
  # A blog from before the search index builds it on the first start: minutes at 100,000 posts.
  for _ in $(seq 6000); do
    curl -sf "http://127.0.0.1:$port/api/v1/health" -o /dev/null && return 0
    kill -0 "$FPID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the server did not come up (see $dir/fablor.out)" >&2
  return 1
}

bench_stop() {
  if [ -n "$FPID" ]; then
    kill "$FPID" 2>/dev/null || true
    wait "$FPID" 2>/dev/null || true
    FPID=
  fi
}

bench_nginx() {
  local dir=$1 port=$2
  chmod 755 "$dir"  # nginx workers run as another user
  mkdir -p "$dir/www"
  cat > "$dir/nginx.conf" <<NGINX
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $dir/nginx-access.log;
  server {
    listen 127.0.0.1:$port;
    root $dir/www;
    location / { default_type application/json; }
  }
}
NGINX
  nginx -c "$dir/nginx.conf"
  NGINX_PID_FILE=$dir/nginx.pid
}

bench_cleanup() {
  bench_stop
  if [ -n "$NGINX_PID_FILE" ] && [ -f "$NGINX_PID_FILE" ]; then kill "$(cat "$NGINX_PID_FILE")" 2>/dev/null || true; fi
  sleep 0.3
}

# wrk's latency ("850.00us", "1.20ms", "2.01s") in milliseconds.
bench_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
    printf "%.2f", n }'
}

bench_wrk() {
  local out
  out=$(wrk -t2 -c"${CONN:-64}" -d"${DUR:-10}s" --latency "$1")
  local rps p50 p99 bad
  rps=$(awk '/Requests\/sec/ {printf "%d", $2}' <<< "$out")
  p50=$(bench_ms "$(awk '$1=="50%" {print $2}' <<< "$out")")
  p99=$(bench_ms "$(awk '$1=="99%" {print $2}' <<< "$out")")
  bad=$(awk '/Non-2xx/ {print $5}' <<< "$out")
  echo "$rps $p50 $p99 ${bad:-0}"
}

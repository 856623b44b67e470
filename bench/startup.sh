#!/usr/bin/env bash
# Time from exec to the first answered request, on a fresh SQLite database
# (migrate, seed, one bcrypt hash) and on an existing one.
#   bench/startup.sh [runs=5]
# Builds a Release tree in build-bench/ (or $BENCH_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-5}
. bench/lib.sh
bench_tree fablor
W=$(mktemp -d /tmp/fablor-startup-XXXXXX)
trap 'rm -rf "$W"' EXIT
PORT=18951
bench_site "$W" "$PORT"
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

#!/usr/bin/env bash
# Public reads at several blog sizes, in one run: for each size (generated
# SQLite blogs) and each route (health, post list, post detail, search), wrk
# against nginx serving the very bytes the server answered as a static file,
# then against the server; both write an access log. Prints req/s, p50, p99,
# the ratio to nginx, the server's resident memory (peak and after load), the
# database file's size and its search index's share, and each search of a
# set of queries answered once without the answer cache. Loopback only.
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
. bench/lib.sh
bench_tree fablor gen_blog

W=$(mktemp -d /tmp/fablor-read-bench-XXXXXX)
FPORT=${FPORT:-18951}
NPORT=${NPORT:-18952}
trap 'bench_cleanup; rm -rf "$W"' EXIT
bench_nginx "$W" "$NPORT"

# Queries answered once each, past the answer cache: most posts match the
# first few (the generator repeats its words), the last two read no index.
QUERIES=(博客 缓存设计 设计模式 Server erve 数据库 kernel%cache 文章_99 go)
urlq() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }

printf "\n%-8s %-9s %10s %9s %9s %10s %9s %9s %7s %s\n" posts route "req/s" "p50 ms" "p99 ms" \
  "nginx r/s" "ng p50" "ng p99" ratio note
SUMMARY=()
for N in $SIZES; do
  DBFILE=$(bench_blog "$N")
  S=$W/site-$N
  bench_site "$S" "$FPORT"
  cp "$DBFILE" "$S/data/kelpo.db"
  bench_start "$S" "$FPORT"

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
    ng=($(bench_wrk "http://127.0.0.1:$NPORT/$N-$name.json"))
    sv=($(bench_wrk "http://127.0.0.1:$FPORT$path"))
    ratio=$(awk -v a="${sv[0]}" -v b="${ng[0]}" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    note=""
    [ "${sv[3]}" != 0 ] && note="non-2xx ${sv[3]}"
    printf "%-8s %-9s %10s %9s %9s %10s %9s %9s %7s %s\n" "$N" "$name" "${sv[0]}" "${sv[1]}" \
      "${sv[2]}" "${ng[0]}" "${ng[1]}" "${ng[2]}" "$ratio" "$note"
  done
  HWM=$(awk '/VmHWM/ {print $2}' "/proc/$FPID/status")
  RSS=$(awk '/VmRSS/ {print $2}' "/proc/$FPID/status")

  # Uncached: a query parameter the server ignores makes each target new.
  line="$N posts, each search once without the cache (ms, hits):"
  for q in "${QUERIES[@]}"; do
    out=$(curl -s -w ' %{time_total}' "http://127.0.0.1:$FPORT/api/v1/search?q=$(urlq "$q")&nocache=$RANDOM$RANDOM")
    t=${out##* }
    hits=$(sed -n 's/.*"total":\([0-9]*\).*/\1/p' <<< "${out% *}")
    line+=" $q $(awk -v t="$t" 'BEGIN {printf "%.0f", t * 1000}') (${hits:-?});"
  done
  SUMMARY+=("$line")
  bench_stop
  DBSIZE=$(du -k "$S/data/kelpo.db" | awk '{print $1}')
  WAL=$(du -k "$S/data/kelpo.db-wal" 2>/dev/null | awk '{print $1}')
  INDEX=0
  for t in posts_fts_data posts_fts_idx posts_fts_docsize posts_fts_config; do
    k=$(sqlite3 "$S/data/kelpo.db" \
      "SELECT pgsize / 1024 FROM dbstat WHERE name = '$t' AND aggregate = 1" 2>/dev/null || true)
    INDEX=$((INDEX + ${k:-0}))
  done
  SUMMARY+=("$N posts: server RSS peak ${HWM} kB, after load ${RSS} kB; database ${DBSIZE} kB (+ wal ${WAL:-0} kB), of which search index ${INDEX} kB; access log $(wc -l < "$S/fablor.log") lines")
  rm -rf "$S"
done
echo
for line in "${SUMMARY[@]}"; do echo "$line"; done
echo "wrk -t2 -c$CONN -d${DUR}s; nginx worker_processes auto; loopback"

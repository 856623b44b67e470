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
. bench/lib.sh
bench_tree fablor

W=$(mktemp -d /tmp/fablor-login-bench-XXXXXX)
PORT=${BENCH_PORT:-18951}
trap 'bench_cleanup; rm -rf "$W"' EXIT

# Clients arrive through a trusted proxy on loopback.
bench_site "$W" "$PORT" 'trusted_proxies: ["127.0.0.1"]' 'ratelimit:
  login_per_min: 5'
bench_start "$W" "$PORT"
python3 "$ROOT/bench/login_burst.py" "$PORT" "$ADDRS" "$CONC" admin bench-admin-pass
echo "cores: $(nproc); server threads: $(ls /proc/$FPID/task | wc -l)"

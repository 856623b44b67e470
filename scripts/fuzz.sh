#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time. Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   (default 30 s; targets: render http multipart bind dsn cron mime zip captcha admin; default all)
set -euo pipefail
seconds="${1:-30}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(render http multipart bind dsn cron mime zip captcha admin); fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFABLOR_FUZZ=ON -DFABLOR_TESTS=OFF -DFABLOR_WEB=OFF >/dev/null
fi
ninja -C "$build" -j2 "${targets[@]/%/_fuzz}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  dict=()
  if [ -f "$root/fuzz/$t.dict" ]; then dict=(-dict="$root/fuzz/$t.dict"); fi
  echo "fuzz: $t for $seconds s"
  # The first directory collects new inputs; the seeds in the tree stay as they are.
  if ! "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/$t-" "${dict[@]}" \
      "$corpus" "$root/fuzz/seeds/$t" 2>"$build/$t.log"; then
    tail -n 60 "$build/$t.log" >&2
    echo "fuzz: $t FAILED (log: $build/$t.log)" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/$t.log" | tr '\n' ' '; echo
  fi
done
exit $status

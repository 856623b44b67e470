#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs the Render
# fuzzer for a bounded time. Usage: scripts/fuzz.sh [seconds]   (default 30)
set -euo pipefail
seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFABLOR_FUZZ=ON -DFABLOR_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 render_fuzz

corpus="$build/corpus/render"
mkdir -p "$corpus"
# The first directory collects new inputs; the seeds in the tree stay as they are.
"$build/fuzz/render_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/" -dict="$root/fuzz/render.dict" \
  "$corpus" "$root/fuzz/seeds/render"

#!/usr/bin/env bash
# Sanitizer builds and runs of the tests, each in its own build folder.
#   scripts/sanitize.sh asan   every test executable (and the server the process
#                              tests start) with AddressSanitizer + UBSan, in build-asan/
#   scripts/sanitize.sh tsan   the concurrency tests with ThreadSanitizer, in build-tsan/
# MariaDB suites run too under ASan when FABLOR_TEST_MYSQL_DSN is set. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-asan}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

case "$kind" in
  asan)
    build=build-asan
    sanitizers=address,undefined
    targets=()  # everything: the test executables and the server itself
    tests=""
    ;;
  tsan)
    build=build-tsan
    sanitizers=thread
    # The buffered log (core), rate limiter, router and answer cache (http), the server, the
    # database pool, content counters, cron, the captcha store.
    targets=(test_core test_http test_server test_db test_content test_cron test_captcha)
    tests="^(test_core|test_http|test_server|test_db|test_content|test_cron|test_captcha)$"
    # On SQLite only: the MariaDB client library is not built with the
    # instrumentation, so its own locking would be invisible to the checker.
    unset FABLOR_TEST_MYSQL_DSN
    ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan" >&2; exit 2 ;;
esac

start=$(date +%s)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DFABLOR_SANITIZE="$sanitizers" -C cmake/sanitize.cmake >/dev/null
fi
ninja -C "$build" "${targets[@]}"
echo "$kind build: $(( $(date +%s) - start )) s"

# Reports go to files as well as stopping the process: a server started by a
# process test writes to a pipe nobody may read, and its report must still fail the run.
reports="$PWD/$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$PWD/scripts/sanitizers"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"

status=0
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j2 ${tests:+-R "$tests"} || status=1
echo "$kind tests: $(( $(date +%s) - start )) s"
if compgen -G "$reports/*" >/dev/null; then
  for f in "$reports"/*; do
    echo "==== $kind report: $f" >&2
    cat "$f" >&2
  done
  status=1
fi
exit $status

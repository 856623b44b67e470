#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
#   --no-mysql   skip the MariaDB runs (quick local runs only; CI never skips)
set -euo pipefail
cd "$(dirname "$0")/.."

SKIP_MYSQL=0
for a in "$@"; do
  case "$a" in
    --no-mysql) SKIP_MYSQL=1 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done
if [ "${CI:-}" = "true" ]; then SKIP_MYSQL=0; fi

bash scripts/setup.sh --test

start=$(date +%s)
bash scripts/build.sh
echo "build: $(( $(date +%s) - start )) s"

cleanup() {
  if [ -n "${MARIADB_STARTED:-}" ]; then bash scripts/mariadb.sh stop >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

if [ "$SKIP_MYSQL" = 0 ]; then
  eval "$(bash scripts/mariadb.sh start)"
  MARIADB_STARTED=1
  export FABLOR_TEST_MYSQL_DSN
  echo "MariaDB suites: on (${FABLOR_TEST_MYSQL_DSN#*@})"
else
  echo "MariaDB suites: skipped (--no-mysql)"
fi

status=0
# Every libFuzzer target for a few seconds each (builds with clang in build-fuzz/;
# longer runs: `scripts/fuzz.sh 300 admin`).
bash scripts/fuzz.sh 5 || status=1

echo "elapsed before the test run: $(( $(date +%s) - start )) s"
ctest --test-dir build --output-on-failure -j2 || status=1

# ---- sanitizers: every test under ASan+UBSan, the concurrency tests under ThreadSanitizer
bash scripts/sanitize.sh asan || status=1
bash scripts/sanitize.sh tsan || status=1
# ---- end of sanitizers

# ---- browser journeys: the built executable and its front-end in headless chromium
node web/e2e/run.mjs || status=1
# ---- end of browser journeys
exit $status

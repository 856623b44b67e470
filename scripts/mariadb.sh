#!/usr/bin/env bash
# A throw-away MariaDB server for tests: its own data directory under /tmp, a
# free loopback port, a database and a user. Installs nothing (mariadb-server
# must be present).
#
#   eval "$(scripts/mariadb.sh start)"   # exports FABLOR_TEST_MYSQL_DSN
#   scripts/mariadb.sh stop
#
# The user may also create and drop databases named blogtest_*, so test suites
# can each work in a database of their own.
set -euo pipefail

DIR=${FABLOR_MARIADB_DIR:-/tmp/fablor-mariadb}
DB=blogtest
USER_NAME=blog
USER_PASS=blog-pass-1

sock() { echo "$DIR/run/mysqld.sock"; }

running() {
  [[ -f $DIR/mariadbd.pid ]] && kill -0 "$(cat "$DIR/mariadbd.pid")" 2>/dev/null
}

free_port() {
  local p
  for p in $(seq 33061 33199); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port between 33061 and 33199" >&2
  return 1
}

dsn() {
  echo "$USER_NAME:$USER_PASS@tcp(127.0.0.1:$(cat "$DIR/port"))/$DB?charset=utf8mb4&parseTime=True&loc=Local"
}

start() {
  if running; then
    echo "export FABLOR_TEST_MYSQL_DSN='$(dsn)'"
    return 0
  fi
  command -v mariadbd >/dev/null || [[ -x /usr/sbin/mariadbd ]] || {
    echo "mariadbd not found; install mariadb-server first" >&2
    exit 1
  }
  rm -rf "$DIR"
  mkdir -p "$DIR/data" "$DIR/run"
  local as_user=()
  if [[ $(id -u) -eq 0 ]]; then
    chown -R mysql:mysql "$DIR"
    as_user=(--user=mysql)
  fi
  mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$DIR/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$DIR/install.log" 2>&1 || {
    cat "$DIR/install.log" >&2
    exit 1
  }
  local port
  port=$(free_port)
  echo "$port" >"$DIR/port"
  /usr/sbin/mariadbd --no-defaults "${as_user[@]}" --datadir="$DIR/data" --socket="$(sock)" \
    --pid-file="$DIR/run/mysqld.pid" --port="$port" --bind-address=127.0.0.1 \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-buffer-pool-size=64M --log-error="$DIR/error.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$DIR/mariadbd.pid"
  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$(sock)" -uroot ping >/dev/null 2>&1; then break; fi
    if ! running; then
      echo "mariadbd exited; see $DIR/error.log" >&2
      tail -n 20 "$DIR/error.log" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  mariadb --no-defaults --socket="$(sock)" -uroot -e "
    CREATE DATABASE IF NOT EXISTS $DB CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
    CREATE USER IF NOT EXISTS '$USER_NAME'@'127.0.0.1' IDENTIFIED BY '$USER_PASS';
    GRANT ALL PRIVILEGES ON $DB.* TO '$USER_NAME'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON \`${DB}\\_%\`.* TO '$USER_NAME'@'127.0.0.1';
    GRANT PROCESS, CONNECTION ADMIN ON *.* TO '$USER_NAME'@'127.0.0.1';"
  echo "export FABLOR_TEST_MYSQL_DSN='$(dsn)'"
}

stop() {
  if running; then
    local pid
    pid=$(cat "$DIR/mariadbd.pid")
    kill -TERM "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$DIR"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  dsn) dsn ;;
  *)
    echo "usage: $0 start|stop|dsn" >&2
    exit 2
    ;;
esac

/*
 * Implements a connection pool over a driver, plus the statement, transaction and retry helpers
 * built on it. Database hands out leases, either from a mutex-guarded idle deque or by opening a
 * new connection within a limit. A lease's destructor returns its connection to the pool or closes
 * it. Exec and Query take a lease per statement, while Begin keeps one inside a Tx until Commit or
 * Rollback drops it. Every statement is timed and logged when it fails or is slow, and the openers
 * pick the MySQL or SQLite driver and check the first connection.
 */
#include "db/db.h"

#include <random>
#include <thread>

#include "db/mysql/dsn.h"

#include <algorithm>

#include "core/log.h"
#include "db/mysql/mysql_driver.h"
#include "db/sqlite/sqlite_driver.h"

namespace fablor::db {

using steady = std::chrono::steady_clock;

namespace {
constexpr auto kSlowStatement = std::chrono::milliseconds(200);
}  // namespace

void LogStatement(std::string_view sql, steady::duration elapsed, uint64_t rows,
                  const errs::Error& err) {
  // Statements that succeed quickly are not logged; errors are logged whatever their time.
  if (!err && elapsed <= kSlowStatement) return;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  if (err) {
    log::Warn("sql", {{"elapsed_ms", ms}, {"rows", rows}, {"sql", sql}, {"err", err}});
  } else {
    log::Warn("slow sql", {{"elapsed_ms", ms}, {"rows", rows}, {"sql", sql}});
  }
}

bool IsDuplicate(const errs::Error& err) {
  return err.Is(errs::Kind::kDuplicate);
}

errs::Error InTransactionRetrying(Querier& q, const std::function<errs::Error(Querier&)>& fn,
                                  int attempts) {
  // Inside a transaction the function runs once on it, without retrying. A retry would need a
  // fresh BEGIN, and only the outermost caller can do that.
  if (dynamic_cast<Tx*>(&q)) return q.InTransaction(fn);
  // There is at least one attempt, even for a zero or negative count.
  const int n = std::max(attempts, 1);
  errs::Error err;
  for (int i = 0; i < n; ++i) {
    err = q.InTransaction(fn);
    // Only retry-kind errors are repeated; success and every other error return at once, and there
    // is no pause after the last attempt.
    if (!err.Is(errs::Kind::kRetry)) return err;
    if (i + 1 == n) break;
    // A short, growing pause lets the winner of the deadlock finish. It is
    // drawn at random: contenders pausing alike would meet again.
    thread_local std::minstd_rand rng(std::random_device{}());
    // Example: the third attempt (i = 2) has cap 8, so the pause is 1 to 8 ms.
    int cap = 2 << std::min(i, 5);  // 2, 4, ... 64 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(rng() % cap)));
  }
  return err;
}

// ---- Querier helpers ---------------------------------------------------------

errs::Result<std::optional<Values>> Querier::QueryRow(std::string_view sql, const Values& args) {
  auto rows = Query(sql, args);
  if (!rows) return rows.error();
  // No row gives an empty optional rather than an error, and only the first row is returned.
  if (rows->empty()) return std::optional<Values>();
  return std::optional<Values>(std::move(rows->rows.front()));
}

errs::Result<int64_t> Querier::QueryInt(std::string_view sql, const Values& args) {
  auto row = QueryRow(sql, args);
  if (!row) return row.error();
  // A missing row or an empty first row reads as 0, so count queries report 0 instead of failing.
  if (!*row || (*row)->empty()) return int64_t{0};
  return (**row)[0].Int();
}

// ---- the pool ------------------------------------------------------------------

// A connection taken from the pool; goes back (or is closed) when dropped.
struct Tx::Lease {
  Database* db;
  std::unique_ptr<Conn> conn;
  steady::time_point created;
  // Cleared when the connection may be in an unknown state, so it is closed instead of pooled.
  bool keep = true;
  Lease(Database* d, std::unique_ptr<Conn> c, steady::time_point t)
      : db(d), conn(std::move(c)), created(t) {}
  ~Lease() {
    if (conn) {
      // Even a kept connection must pass Alive before it goes back to the pool.
      bool alive = keep && conn->Alive();
      db->release(std::move(conn), created, alive);
    }
  }
};

Database::Database(std::unique_ptr<Driver> driver, std::string driver_name)
    : driver_(std::move(driver)), driver_name_(std::move(driver_name)) {}

Database::~Database() {
  // The idle connections are moved out under the lock and closed when this local deque is
  // destroyed, after the lock is released.
  std::deque<Idle> idle;
  {
    std::lock_guard lk(mu_);
    idle.swap(idle_);
  }
}

// Never more idle than may be open; surplus idle connections leave through
// `drop`, closed by the caller after unlocking.
void Database::applyLimitsLocked(std::deque<Idle>& drop) {
  // A positive open limit caps the idle limit; an open limit of 0 means unlimited and leaves the
  // idle limit alone.
  if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
  while (static_cast<int>(idle_.size()) > std::max(max_idle_, 0)) {
    drop.push_back(std::move(idle_.front()));
    idle_.pop_front();
    // A dropped idle connection no longer counts as open.
    --open_;
  }
}

void Database::SetMaxOpenConns(int n) {
  std::deque<Idle> drop;
  {
    std::lock_guard lk(mu_);
    // Negative values become 0, which acquire treats as no limit.
    max_open_ = std::max(n, 0);
    applyLimitsLocked(drop);
  }
  // Waiters in acquire may fit under the new limit.
  cv_.notify_all();
}

void Database::SetMaxIdleConns(int n) {
  std::deque<Idle> drop;
  {
    std::lock_guard lk(mu_);
    max_idle_ = n;
    applyLimitsLocked(drop);
  }
  cv_.notify_all();
}

void Database::SetConnMaxLifetime(Duration d) {
  std::lock_guard lk(mu_);
  lifetime_ = d;
}

Engine Database::engine() const { return driver_->engine(); }

Database::Stats Database::stats() const {
  std::lock_guard lk(mu_);
  return Stats{open_, in_use_, static_cast<int>(idle_.size()), peak_open_, opened_};
}

bool Database::expired(steady::time_point created) const {
  // A zero or negative lifetime disables expiry.
  return lifetime_ > Duration::zero() && steady::now() - created >= lifetime_;
}

// Loops until it returns a lease or an open error. It reuses an idle connection, else opens a new
// one when under the limit, else waits for a release or a limit change.
errs::Result<std::unique_ptr<Tx::Lease>> Database::acquire() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!idle_.empty()) {
      // Most recently used first: it is the likeliest to be warm and alive.
      Idle c = std::move(idle_.back());
      idle_.pop_back();
      bool old = expired(c.created);
      // The counts are updated before unlocking, so the connection stays accounted for while Alive
      // runs outside the lock. A failed check undoes the counts and loops again.
      ++in_use_;
      lk.unlock();
      if (!old && c.conn->Alive()) {
        return std::make_unique<Tx::Lease>(this, std::move(c.conn), c.created);
      }
      c.conn.reset();  // closed outside the lock
      lk.lock();
      --in_use_;
      --open_;
      cv_.notify_one();
      continue;
    }
    if (max_open_ <= 0 || open_ < max_open_) {
      // The slot is reserved before Open runs unlocked, so concurrent callers cannot exceed
      // max_open_. If Open fails, the reservation is given back and one waiter is woken.
      ++open_;
      ++in_use_;
      peak_open_ = std::max(peak_open_, open_);
      lk.unlock();
      auto conn = driver_->Open();
      lk.lock();
      if (!conn) {
        --open_;
        --in_use_;
        cv_.notify_one();
        return conn.error();
      }
      ++opened_;
      return std::make_unique<Tx::Lease>(this, std::move(conn.value()), steady::now());
    }
    cv_.wait(lk);
  }
}

void Database::release(std::unique_ptr<Conn> conn, steady::time_point created, bool keep) {
  std::unique_lock lk(mu_);
  --in_use_;
  // Keeps connections out of the idle set while more are open than allowed. Example: with the
  // limit lowered from 10 to 4 and 6 open, releases close connections until open_ is back to 4.
  bool room = max_idle_ > 0 && static_cast<int>(idle_.size()) < max_idle_ &&
              (max_open_ <= 0 || open_ <= max_open_);
  if (keep && room && !expired(created)) {
    idle_.push_back(Idle{std::move(conn), created});
    lk.unlock();
  } else {
    --open_;
    lk.unlock();
    conn.reset();
  }
  // Whether the connection was kept or closed, a waiter can proceed, either to take it or to open
  // one in the freed slot.
  cv_.notify_one();
}

namespace {
template <class R>
uint64_t rowCount(const errs::Result<R>& r) {
  if (!r) return 0;
  if constexpr (std::is_same_v<R, Rows>)
    return r->size();
  else
    return r->rows_affected;
}

template <class R, class F>
errs::Result<R> timed(std::string_view sql, F&& f) {
  auto start = steady::now();
  errs::Result<R> r = f();
  LogStatement(sql, steady::now() - start, rowCount(r), r ? errs::Error() : r.error());
  return r;
}
}  // namespace

errs::Result<ExecResult> Database::Exec(std::string_view sql, const Values& args) {
  // The timing includes waiting for and opening a connection, so a starved pool shows up as slow
  // statements.
  return timed<ExecResult>(sql, [&]() -> errs::Result<ExecResult> {
    auto lease = acquire();
    if (!lease) return lease.error();
    // The lease is released when the lambda returns, so successive statements may run on different
    // connections.
    return (*lease)->conn->Exec(sql, args);
  });
}

errs::Result<Rows> Database::Query(std::string_view sql, const Values& args) {
  return timed<Rows>(sql, [&]() -> errs::Result<Rows> {
    auto lease = acquire();
    if (!lease) return lease.error();
    return (*lease)->conn->Query(sql, args);
  });
}

// Opens one connection, or takes an idle one, and returns it to the pool straight away.
errs::Error Database::Connect() {
  auto lease = acquire();
  return lease ? errs::Error() : lease.error();
}

errs::Error Database::Ping() {
  auto lease = acquire();
  if (!lease) return lease.error();
  errs::Error err = (*lease)->conn->Ping();
  // A connection that fails the ping is closed instead of pooled.
  if (err) (*lease)->keep = false;
  return err;
}

errs::Result<std::unique_ptr<Tx>> Database::Begin() {
  auto lease = acquire();
  if (!lease) return lease.error();
  std::string_view begin = driver_->BeginSQL();
  // BeginSQL comes from the driver, so the statement that starts a transaction can differ between
  // engines.
  auto r = timed<ExecResult>(begin, [&] { return (*lease)->conn->Exec(begin, {}); });
  // A failed begin leaves the connection in an unknown state, so it is closed when the lease
  // drops.
  if (!r) {
    (*lease)->keep = false;
    return r.error();
  }
  return std::unique_ptr<Tx>(new Tx(this, std::move(lease.value())));
}

errs::Error Database::Transaction(const std::function<errs::Error(Tx&)>& fn) {
  auto tx = Begin();
  if (!tx) return tx.error();
  errs::Error err = fn(**tx);
  if (err) {
    // The caller's error says what went wrong; a failed rollback only means
    // the connection is gone, and the transaction with it.
    (void)(*tx)->Rollback();
    return err;
  }
  return (*tx)->Commit();
}

errs::Error Database::InTransaction(const std::function<errs::Error(Querier&)>& fn) {
  return Transaction([&](Tx& tx) { return fn(tx); });
}

// Already inside a transaction, the function runs on this Tx and issues no new BEGIN.
errs::Error Tx::InTransaction(const std::function<errs::Error(Querier&)>& fn) { return fn(*this); }

std::string Querier::Greatest(std::string_view a, std::string_view b) const {
  // SQLite's max with two or more arguments is a scalar function, like MySQL's GREATEST.
  std::string fn = engine() == Engine::MySQL ? "GREATEST(" : "max(";
  return fn + std::string(a) + ", " + std::string(b) + ")";
}

std::string Querier::IndexHint(std::string_view index) const {
  // In SQLite, INDEXED BY makes the statement fail if the named index does not exist.
  if (engine() == Engine::MySQL) return "";
  return " INDEXED BY " + std::string(index);
}

std::string Querier::ForUpdate() const {
  // SQLite has no FOR UPDATE clause.
  return engine() == Engine::MySQL ? " FOR UPDATE" : "";
}

// ---- transactions ------------------------------------------------------------------

Tx::Tx(Database* db, std::unique_ptr<Lease> lease) : db_(db), lease_(std::move(lease)) {}

Tx::~Tx() {
  if (lease_) (void)Rollback();  // nothing to report to from a destructor
}

Engine Tx::engine() const { return db_->engine(); }

errs::Result<ExecResult> Tx::Exec(std::string_view sql, const Values& args) {
  if (!lease_) return errs::Error("sql: transaction has already been committed or rolled back");
  return timed<ExecResult>(sql, [&] { return lease_->conn->Exec(sql, args); });
}

errs::Result<Rows> Tx::Query(std::string_view sql, const Values& args) {
  if (!lease_) return errs::Error("sql: transaction has already been committed or rolled back");
  return timed<Rows>(sql, [&] { return lease_->conn->Query(sql, args); });
}

// Runs COMMIT or ROLLBACK and drops the lease in both outcomes, so a Tx finishes once. Every later
// call reports that it has already finished.
errs::Error Tx::finish(std::string_view sql) {
  if (!lease_) return errs::Error("sql: transaction has already been committed or rolled back");
  auto r = timed<ExecResult>(sql, [&] { return lease_->conn->Exec(sql, {}); });
  // A connection whose COMMIT or ROLLBACK failed may still be inside the
  // transaction; it is not given to anyone else.
  if (!r) lease_->keep = false;
  lease_.reset();
  return r ? errs::Error() : r.error();
}

errs::Error Tx::Commit() { return finish("COMMIT"); }
errs::Error Tx::Rollback() { return finish("ROLLBACK"); }

// ---- openers ----------------------------------------------------------------------

namespace {
std::shared_ptr<Database> makeDatabase(bool use_mysql, const std::string& driver,
                                       const std::string& dsn) {
  std::unique_ptr<Driver> d;
  if (use_mysql)
    d = mysql::NewDriver(dsn);
  else
    d = sqlite::NewDriver(dsn);
  return std::make_shared<Database>(std::move(d), driver);
}

}  // namespace

errs::Result<std::shared_ptr<Database>> NewDB(const std::string& driver, const std::string& dsn,
                                              int max_open, int max_idle, bool /*debug*/) {
  // Any driver name other than "sqlite" selects MySQL.
  bool use_mysql = driver != "sqlite";
  // A MySQL DSN that does not parse fails the open; reaching the server is
  // the ping's business. SQLite opens its file at once, so that is the open.
  if (use_mysql) {
    if (auto parsed = mysql::ParseDSN(dsn); !parsed)
      return errs::Error::Wrap("open " + driver, parsed.error());
  }
  auto db = makeDatabase(use_mysql, driver, dsn);
  // Idle is set first and open second, so the open limit's call clamps the idle limit: idle 10
  // with open 5 leaves 5 idle slots.
  db->SetMaxIdleConns(max_idle);
  db->SetMaxOpenConns(max_open);
  db->SetConnMaxLifetime(std::chrono::hours(1));
  std::string stage = use_mysql ? "ping " : "open ";
  // Connect opens a real connection, and Ping then reuses it from the idle set when idle slots are
  // allowed.
  if (errs::Error err = db->Connect()) return errs::Error::Wrap(stage + driver, err);
  if (errs::Error err = db->Ping()) return errs::Error::Wrap("ping " + driver, err);
  return db;
}

errs::Result<std::shared_ptr<Database>> NewDBFrom(const std::string& driver, const std::string& dsn,
                                                  bool /*debug*/) {
  // Here only the exact name "mysql" selects MySQL; any other name opens SQLite.
  auto db = makeDatabase(driver == "mysql", driver, dsn);
  if (errs::Error err = db->Connect()) return err;
  return db;
}

bool AdminExists(Querier& db) {
  auto n = db.QueryInt("SELECT count(*) FROM admin_users");
  // A query error, such as a missing table, reads as no admin.
  return n && *n > 0;
}

}  // namespace fablor::db

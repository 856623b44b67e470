#pragma once
// The database handle: a pool of engine connections shared by every
// repository, transactions, and the log of failed and slow statements.
//
// SQL uses `?` placeholders on both engines; values are always bound, never
// written into the statement text. Instants are stored as UTC.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "db/driver.h"
#include "db/value.h"

namespace fablor::db {

// Something SQL runs on: the pool itself or an open transaction.
class Querier {
 public:
  virtual ~Querier() = default;
  // A statement without result rows. `rows_affected` counts the rows the
  // statement matched, on both engines.
  virtual errs::Result<ExecResult> Exec(std::string_view sql, const Values& args = {}) = 0;
  virtual errs::Result<Rows> Query(std::string_view sql, const Values& args = {}) = 0;
  virtual Engine engine() const = 0;

  // The first row, or nullopt when there is none (not an error).
  errs::Result<std::optional<Values>> QueryRow(std::string_view sql, const Values& args = {});
  // The first column of the first row as an integer (count(*) and the like).
  errs::Result<int64_t> QueryInt(std::string_view sql, const Values& args = {});

  // Runs `fn` as one unit: on the pool, in a new transaction (committed when
  // `fn` returns no error, rolled back otherwise); inside a transaction, as
  // part of it, so that a repository joins the transaction its caller began.
  virtual errs::Error InTransaction(const std::function<errs::Error(Querier&)>& fn) = 0;

  // Engine-specific SQL fragments for repositories.
  // The larger of two expressions (GREATEST on MySQL, max() on SQLite).
  std::string Greatest(std::string_view a, std::string_view b) const;
  // " INDEXED BY <index>" on SQLite, whose planner without statistics prefers
  // an equality index and then sorts every match; MySQL plans these itself.
  std::string IndexHint(std::string_view index) const;
  // " FOR UPDATE" on MySQL, so that a read inside a transaction locks the rows
  // it will change; SQLite transactions begin IMMEDIATE and already hold the
  // write lock, and SQLite has no such clause.
  std::string ForUpdate() const;
};

class Database;

// A transaction holding one connection until Commit or Rollback. Dropped
// without either, it rolls back.
class Tx : public Querier {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  errs::Result<ExecResult> Exec(std::string_view sql, const Values& args = {}) override;
  errs::Result<Rows> Query(std::string_view sql, const Values& args = {}) override;
  Engine engine() const override;
  errs::Error InTransaction(const std::function<errs::Error(Querier&)>& fn) override;
  errs::Error Commit();
  errs::Error Rollback();

 private:
  friend class Database;
  struct Lease;
  Tx(Database* db, std::unique_ptr<Lease> lease);
  errs::Error finish(std::string_view sql);
  Database* db_;
  std::unique_ptr<Lease> lease_;
};

class Database : public Querier {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Database(std::unique_ptr<Driver> driver, std::string driver_name);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Pool limits. max_open <= 0: no limit. max_idle < 0: none kept idle.
  // lifetime zero: connections are kept for ever.
  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  void SetConnMaxLifetime(Duration d);

  errs::Result<ExecResult> Exec(std::string_view sql, const Values& args = {}) override;
  errs::Result<Rows> Query(std::string_view sql, const Values& args = {}) override;
  Engine engine() const override;
  const std::string& DriverName() const { return driver_name_; }

  // Opens a connection now when none is idle, so that a wrong DSN, an
  // unreachable server or an unusable file shows at once; it stays idle.
  errs::Error Connect();
  // Takes a connection, checks it answers, and keeps it idle.
  errs::Error Ping();
  errs::Result<std::unique_ptr<Tx>> Begin();
  // Runs `fn` in a transaction: committed when it returns no error, rolled
  // back otherwise (the error from `fn` is returned).
  errs::Error Transaction(const std::function<errs::Error(Tx&)>& fn);
  errs::Error InTransaction(const std::function<errs::Error(Querier&)>& fn) override;

  struct Stats {
    int open = 0;         // connections that exist now
    int in_use = 0;       // handed out now
    int idle = 0;         // kept for reuse
    int peak_open = 0;    // most that existed at once
    uint64_t opened = 0;  // opened since start
  };
  Stats stats() const;

 private:
  friend class Tx;
  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point created;
  };
  errs::Result<std::unique_ptr<Tx::Lease>> acquire();
  void release(std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created,
               bool keep);
  bool expired(std::chrono::steady_clock::time_point created) const;
  void applyLimitsLocked(std::deque<Idle>& drop);

  std::unique_ptr<Driver> driver_;
  std::string driver_name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;
  int max_open_ = 0;
  int max_idle_ = 2;
  Duration lifetime_{};
  int open_ = 0;
  int in_use_ = 0;
  int peak_open_ = 0;
  uint64_t opened_ = 0;
};

// Records a statement in the SQL log when it failed or took over 200 ms:
// elapsed milliseconds, rows and the statement text, never the bound values.
void LogStatement(std::string_view sql, std::chrono::steady_clock::duration elapsed, uint64_t rows,
                  const errs::Error& err);

// True when the error is a unique-key violation (either engine).
bool IsDuplicate(const errs::Error& err);

// Runs `fn` as one unit like InTransaction and, when the engine rolled it
// back to break a deadlock, runs it again, `attempts` times in all. `fn` must
// leave nothing behind outside the database that a second run would repeat.
// Inside a transaction it runs once: the caller's unit is what must repeat.
errs::Error InTransactionRetrying(Querier& q, const std::function<errs::Error(Querier&)>& fn,
                                  int attempts = 8);

// Serve-mode opener: "sqlite" (exactly) selects SQLite with `dsn` as the file;
// any other driver text selects MySQL with `dsn` as a MySQL DSN. Sets the pool
// limits and a one-hour connection lifetime, then pings. Errors read
// "open <driver>: ..." or "ping <driver>: ...". `debug` does not change the
// SQL log, which stays at warning level.
errs::Result<std::shared_ptr<Database>> NewDB(const std::string& driver, const std::string& dsn,
                                              int max_open, int max_idle, bool debug);
// Installer opener: "mysql" (exactly) selects MySQL, anything else SQLite.
// No pool limits, no ping; the engine's error is returned unchanged.
errs::Result<std::shared_ptr<Database>> NewDBFrom(const std::string& driver, const std::string& dsn,
                                                  bool debug);
// Whether admin_users holds a row; false when the query fails.
bool AdminExists(Querier& db);

}  // namespace fablor::db

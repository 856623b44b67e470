#include "db/sqlite/sqlite_driver.h"

#include <atomic>

#include "core/log.h"
#include "db/search_index.h"

#include <sqlite3.h>

#include <strings.h>
#include <cstring>
#include <unordered_map>

namespace fablor::db::sqlite {

namespace {

// A statement blocked by another connection's lock keeps retrying for up to five seconds before
// failing with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// Statements kept prepared per connection; repositories use a bounded set,
// so this only guards against SQL built with varying placeholder counts.
constexpr size_t kStatementCache = 256;

// The extended code separates unique and primary key failures from other constraint errors such as
// NOT NULL, which map to kNone.
errs::Error sqliteError(sqlite3* db) {
  int code = sqlite3_extended_errcode(db);
  bool duplicate = code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
  return errs::Error(duplicate ? errs::Kind::kDuplicate : errs::Kind::kNone, sqlite3_errmsg(db));
}

// fablor_search_form(text): the search index's form of a column (NULL stays NULL).
void searchFormFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text is fetched before its byte count so that the count is that of the UTF-8 text
  // returned.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int bytes = sqlite3_value_bytes(argv[0]);
  std::string out = SearchForm(std::string_view(text ? text : "", static_cast<size_t>(bytes)));
  // SQLITE_TRANSIENT makes SQLite copy the result before the local string is destroyed.
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The declared type must equal one of these names, ignoring case; a NULL declaration, as for an
// expression column, never counts, so such values stay text.
bool isTimeColumn(const char* decl) {
  return decl && (strcasecmp(decl, "datetime") == 0 || strcasecmp(decl, "timestamp") == 0 ||
                  strcasecmp(decl, "date") == 0);
}

class SQLiteConn : public Conn {
 public:
  explicit SQLiteConn(sqlite3* db) : db_(db) {}
  // Cached statements are finalized first so that the close does not have to wait on them.
  ~SQLiteConn() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }

  errs::Result<ExecResult> Exec(std::string_view sql, const Values& args) override {
    auto st = prepare(sql, args);
    if (!st) return st.error();
    // The guard's destructor runs on every return below, so an error leaves the cached statement
    // reset too.
    Reset reset{*st};
    // Only statements that can write are refused when the file has moved; reads still run.
    if (!sqlite3_stmt_readonly(*st))
      if (auto err = checkFileInPlace()) return err;
    int rc;
    // Rows a statement yields through Exec are stepped through and dropped.
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return sqliteError(db_);
    ExecResult r;
    // sqlite3_changes64 keeps the count of the previous write, so a read-only statement reports 0
    // instead.
    r.rows_affected = sqlite3_stmt_readonly(*st) ? 0 : sqlite3_changes64(db_);
    // The rowid belongs to the connection: after a statement that inserts nothing it is still the
    // id of this connection's last insert.
    r.last_insert_id = static_cast<uint64_t>(sqlite3_last_insert_rowid(db_));
    return r;
  }

  errs::Result<Rows> Query(std::string_view sql, const Values& args) override {
    auto st = prepare(sql, args);
    if (!st) return st.error();
    Reset reset{*st};
    Rows out;
    int n = sqlite3_column_count(*st);
    // Column names and time flags are taken once per statement, before stepping.
    std::vector<bool> is_time(n);
    for (int i = 0; i < n; ++i) {
      out.columns.emplace_back(sqlite3_column_name(*st, i));
      is_time[i] = isTimeColumn(sqlite3_column_decltype(*st, i));
    }
    int rc;
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
      Values row;
      row.reserve(n);
      for (int i = 0; i < n; ++i) row.push_back(column(*st, i, is_time[i]));
      out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return sqliteError(db_);
    return out;
  }

  errs::Error Ping() override {
    auto r = Query("SELECT 1", {});
    return r ? errs::Error() : r.error();
  }

  // There is no server link to lose, so a connection always reports itself alive.
  bool Alive() override { return true; }

 private:
  // A database file removed or replaced under a running server still takes
  // writes through the open descriptor, and they vanish at the next start.
  // Refuse them instead, and tell the operator once.
  errs::Error checkFileInPlace() {
    // A failed file-control call is treated as not moved, so writes go ahead.
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
      return {};
    // The flag is a static shared by every connection, so the error is logged once per process
    // while each refused write still returns the 500 error.
    static std::atomic<bool> logged{false};
    const char* file = sqlite3_db_filename(db_, "main");
    if (!logged.exchange(true))
      log::Error("database file moved or removed; writes refused until restart",
                 {{"path", file ? file : ""}});
    return errs::New(errs::kInternal, 500, "数据库文件已被移走或删除，无法保存，请恢复数据目录后重启服务");
  }

  // Leaves a cached statement ready for its next use.
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  };

  // Statements are cached by their full SQL text, so calls with the same text share one statement;
  // the Reset guard returns it to its initial state before the next call.
  errs::Result<sqlite3_stmt*> prepare(std::string_view sql, const Values& args) {
    std::string key(sql);
    sqlite3_stmt* st = nullptr;
    if (auto it = cache_.find(key); it != cache_.end()) {
      st = it->second;
    } else {
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                             SQLITE_PREPARE_PERSISTENT, &st, &tail) != SQLITE_OK)
        return sqliteError(db_);
      // A null statement with SQLITE_OK means the text held no statement, only whitespace or
      // comments.
      if (!st) return errs::Error("sql: empty statement");
      // Anything after the first statement other than whitespace or semicolons is refused, so a
      // second statement is never silently skipped; a trailing comment is refused as well.
      for (; tail && *tail; ++tail) {
        if (!std::strchr(" \t\r\n;", *tail)) {
          sqlite3_finalize(st);
          return errs::Error("sql: more than one statement in one call");
        }
      }
      // A full cache is emptied at once rather than evicted one by one; between calls every cached
      // statement has been reset by its guard.
      if (cache_.size() >= kStatementCache) {
        for (auto& [s, old] : cache_) sqlite3_finalize(old);
        cache_.clear();
      }
      cache_.emplace(std::move(key), st);
    }
    // The argument count must equal the placeholder count: for example, "?, ?" with three values
    // fails before anything is bound.
    int want = sqlite3_bind_parameter_count(st);
    if (want != static_cast<int>(args.size()))
      return errs::Error("sql: expected " + std::to_string(want) + " arguments, got " +
                         std::to_string(args.size()));
    for (int i = 0; i < want; ++i) {
      if (bind(st, i + 1, args[i]) != SQLITE_OK) {
        // Bindings already made are cleared so that none stay on the cached statement.
        sqlite3_clear_bindings(st);
        return sqliteError(db_);
      }
    }
    return st;
  }

  // The variant's alternatives in order: null, int64, uint64, double, string, Blob, then Time as
  // the default case.
  static int bind(sqlite3_stmt* st, int i, const Value& v) {
    const auto& var = v.get();
    switch (var.index()) {
      case 0:
        return sqlite3_bind_null(st, i);
      case 1:
        return sqlite3_bind_int64(st, i, std::get<int64_t>(var));
      case 2:
        return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(std::get<uint64_t>(var)));
      case 3:
        return sqlite3_bind_double(st, i, std::get<double>(var));
      case 4: {
        const auto& s = std::get<std::string>(var);
        return sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      case 5: {
        const auto& b = std::get<Blob>(var).bytes;
        return sqlite3_bind_blob64(st, i, b.data(), b.size(), SQLITE_TRANSIENT);
      }
      default: {
        // A Time is stored as the text TimeText gives, which column() reads back with
        // ParseTimeText for time-declared columns.
        std::string s = TimeText(std::get<Time>(var));
        return sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  }

  static Value column(sqlite3_stmt* st, int i, bool is_time) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER:
        return Value(static_cast<int64_t>(sqlite3_column_int64(st, i)));
      case SQLITE_FLOAT:
        return Value(sqlite3_column_double(st, i));
      case SQLITE_TEXT: {
        std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                      sqlite3_column_bytes(st, i));
        // Text that does not parse as a time stays a string.
        if (is_time) {
          if (auto t = ParseTimeText(s)) return Value(*t);
        }
        return Value(std::move(s));
      }
      case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st, i);
        int n = sqlite3_column_bytes(st, i);
        return Value(Blob{std::string(static_cast<const char*>(p), n)});
      }
      default:
        return Value();
    }
  }

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

class SQLiteDriver : public Driver {
 public:
  explicit SQLiteDriver(std::string path) : path_(std::move(path)) {}
  Engine engine() const override { return Engine::SQLite; }
  // IMMEDIATE takes the write lock at BEGIN, so a busy database makes the transaction wait there
  // under the busy timeout instead of failing at its first write.
  std::string_view BeginSQL() const override { return "BEGIN IMMEDIATE"; }

  errs::Result<std::unique_ptr<Conn>> Open() override {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open can still hand back a handle carrying the message, and that handle must
      // still be closed.
      errs::Error err(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return err;
    }
    // Wrapped at once so that every failing return below closes the handle through the destructor.
    auto conn = std::make_unique<SQLiteConn>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The triggers that keep the search index in step call it on every post
    // write; deterministic and innocuous so that it may run inside them.
    if (sqlite3_create_function_v2(db, kSearchFormFunction, 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   searchFormFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
      return sqliteError(db);
    // Switching to WAL writes to the file, so an unusable path fails here
    // rather than at the first statement. In WAL mode NORMAL syncs at
    // checkpoints instead of every commit: the database stays consistent,
    // and only the last commits before a power cut can be lost.
    for (const char* pragma :
         {"PRAGMA foreign_keys = OFF", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
      // Run as queries because journal_mode answers with a row.
      auto r = conn->Query(pragma, {});
      if (!r) return r.error();
    }
    return std::unique_ptr<Conn>(std::move(conn));
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Driver> NewDriver(std::string path) {
  return std::make_unique<SQLiteDriver>(std::move(path));
}

}  // namespace fablor::db::sqlite

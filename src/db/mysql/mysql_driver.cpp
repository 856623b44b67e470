/*
 * Provides the MySQL engine behind the pool through the C client library's prepared-statement API.
 * MySQLDriver parses the DSN once and opens sessions set to UTC, with reconnect off and
 * matched-row counts. MySQLConn sends Exec and Query through execute, which takes a statement from
 * a per-session cache keyed by SQL text, binds the arguments through Params and runs it; Query
 * then binds one result buffer per column kind. Server errors become errs::Error with duplicate or
 * retry kinds and masked values, and a lost session sets broken_, so Alive turns false and the
 * pool drops the connection.
 */
#include "db/mysql/mysql_driver.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "db/mysql/dsn.h"

namespace fablor::db::mysql {

namespace {

// Most prepared statements one session keeps; reaching it empties the cache (see prepare).
constexpr size_t kStatementCache = 256;

// Some server messages quote the offending value ("Duplicate entry
// 'secret' for key ..."). Errors travel into logs, so the value is masked;
// names of keys and columns stay.
std::string redactValue(unsigned code, std::string msg) {
  switch (code) {
    case 1062:  // ER_DUP_ENTRY
    case 1586:  // ER_DUP_ENTRY_WITH_KEY_NAME
    case 1292:  // ER_TRUNCATED_WRONG_VALUE
    case 1366:  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD
    case 1411:  // ER_WRONG_VALUE_FOR_TYPE
    case 1525:  // ER_WRONG_VALUE
      break;
    default:
      return msg;
  }
  // Masks only the first quoted segment. Example: "Duplicate entry 'secret' for key 'email'"
  // becomes "Duplicate entry '?' for key 'email'": the segment runs from the first quote to the
  // quote before " for ".
  size_t open = msg.find('\'');
  if (open == std::string::npos) return msg;
  // The value may itself hold quotes; the segment ends at the quote that the
  // server's fixed text follows (" for ...") or at the end.
  size_t close = msg.find("' for ", open + 1);
  if (close == std::string::npos) close = msg.rfind('\'');
  if (close == std::string::npos || close <= open) return msg;
  return msg.substr(0, open + 1) + "?" + msg.substr(close);
}

errs::Error mysqlError(unsigned code, const char* state, const char* msg) {
  // 1062: duplicate entry for a unique key; 1586: the same for a key whose
  // name the server does not report.
  // 1213: InnoDB chose this transaction to break a deadlock and rolled it back.
  bool duplicate = code == 1062 || code == 1586;
  // The kind lets IsDuplicate and InTransactionRetrying act on the error without parsing its text;
  // all other codes are kNone.
  errs::Kind kind = duplicate     ? errs::Kind::kDuplicate
                    : code == 1213 ? errs::Kind::kRetry
                                   : errs::Kind::kNone;
  return errs::Error(kind,
                     "Error " + std::to_string(code) + " (" + state +
                         "): " + redactValue(code, msg));
}

// Errors after which the session is gone for good.
bool connectionLost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
         code == CR_SERVER_LOST_EXTENDED || code == CR_COMMANDS_OUT_OF_SYNC ||
         code == 1927 /* ER_CONNECTION_KILLED */;
}

// The Time is split into UTC fields, matching the session time zone of +00:00 set in Open;
// microseconds go into second_part.
void toMysqlTime(Time t, MYSQL_TIME& mt) {
  UTCFields f = SplitUTC(t);
  std::memset(&mt, 0, sizeof mt);
  mt.year = f.year;
  mt.month = f.month;
  mt.day = f.day;
  mt.hour = f.hour;
  mt.minute = f.minute;
  mt.second = f.second;
  mt.second_part = f.micros;
  mt.time_type = MYSQL_TIMESTAMP_DATETIME;
}

Time fromMysqlTime(const MYSQL_TIME& mt) {
  return JoinUTC(UTCFields{static_cast<int>(mt.year), static_cast<int>(mt.month),
                           static_cast<int>(mt.day), static_cast<int>(mt.hour),
                           static_cast<int>(mt.minute), static_cast<int>(mt.second),
                           static_cast<long>(mt.second_part)});
}

enum class Kind { Int, Uint, Double, Time, Text, Blob };

// Decides which result buffer each column gets in Query. Columns with character set number 63 come
// back as Blob, other string types as text, and any type not listed (DECIMAL, for one) as text.
Kind kindOf(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (f.flags & UNSIGNED_FLAG) ? Kind::Uint : Kind::Int;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Kind::Double;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
      return Kind::Time;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
      return f.charsetnr == 63 ? Kind::Blob : Kind::Text;
    default:
      return Kind::Text;
  }
}

// Parameter buffers for one execution.
struct Params {
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<char> nulls;

  // Every vector is sized once here and never resized, so the pointers stored in binds stay valid.
  // Numbers, strings and blobs point straight into `args`, so `args` and this object must outlive
  // the execution; execute keeps both alive until mysql_stmt_execute returns. The indexes follow
  // the order of the Value alternatives: null, int64, uint64, double, string, Blob, then Time.
  explicit Params(const Values& args)
      : binds(args.size()), times(args.size()), lengths(args.size()), nulls(args.size()) {
    for (size_t i = 0; i < args.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const auto& v = args[i].get();
      switch (v.index()) {
        case 0:
          b.buffer_type = MYSQL_TYPE_NULL;
          nulls[i] = 1;
          b.is_null = reinterpret_cast<my_bool*>(&nulls[i]);
          break;
        case 1:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<int64_t*>(&std::get<int64_t>(v));
          break;
        case 2:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<uint64_t*>(&std::get<uint64_t>(v));
          b.is_unsigned = 1;
          break;
        case 3:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = const_cast<double*>(&std::get<double>(v));
          break;
        case 4: {
          const auto& s = std::get<std::string>(v);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(s.data());
          lengths[i] = s.size();
          b.buffer_length = s.size();
          b.length = &lengths[i];
          break;
        }
        case 5: {
          const auto& s = std::get<Blob>(v).bytes;
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = const_cast<char*>(s.data());
          lengths[i] = s.size();
          b.buffer_length = s.size();
          b.length = &lengths[i];
          break;
        }
        default:
          toMysqlTime(std::get<Time>(v), times[i]);
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times[i];
          break;
      }
    }
  }
};

class MySQLConn : public Conn {
 public:
  explicit MySQLConn(MYSQL* m) : m_(m) {}
  ~MySQLConn() override {
    // Every cached statement is closed before the session that owns it.
    for (auto& [sql, st] : cache_) mysql_stmt_close(st);
    mysql_close(m_);
  }

  errs::Result<ExecResult> Exec(std::string_view sql, const Values& args) override {
    auto st = execute(sql, args);
    if (!st) return st.error();
    ExecResult r;
    if (mysql_stmt_field_count(*st) > 0) {
      // A statement with a result set run as Exec: its rows are discarded.
      mysql_stmt_store_result(*st);
    }
    r.rows_affected = mysql_stmt_affected_rows(*st);
    // The library reports all bits set when it has no count; that is returned as 0 rows.
    if (r.rows_affected == static_cast<uint64_t>(-1)) r.rows_affected = 0;
    r.last_insert_id = mysql_stmt_insert_id(*st);
    mysql_stmt_free_result(*st);
    return r;
  }

  errs::Result<Rows> Query(std::string_view sql, const Values& args) override {
    auto st = execute(sql, args);
    if (!st) return st.error();
    MYSQL_STMT* s = *st;
    Rows out;
    unsigned n = mysql_stmt_field_count(s);
    // A statement without a result set yields Rows with no columns and no rows.
    if (n == 0) return out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(s);
    if (!meta) return fail(s);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<Kind> kinds(n);
    std::vector<MYSQL_BIND> binds(n);
    std::vector<int64_t> ints(n);
    std::vector<double> doubles(n);
    std::vector<MYSQL_TIME> times(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    char dummy[1];
    for (unsigned i = 0; i < n; ++i) {
      // Names are copied here because meta, which owns them, is freed below.
      out.columns.emplace_back(fields[i].name, fields[i].name_length);
      kinds[i] = kindOf(fields[i]);
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      b.is_null = &nulls[i];
      b.error = &errors[i];
      b.length = &lengths[i];
      switch (kinds[i]) {
        case Kind::Int:
        case Kind::Uint:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          b.is_unsigned = kinds[i] == Kind::Uint;
          break;
        case Kind::Double:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles[i];
          break;
        case Kind::Time:
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times[i];
          break;
        default:
          // Texts are fetched in a second step once their length is known.
          b.buffer_type = kinds[i] == Kind::Blob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
          // A zero-length buffer makes each fetch record only the value's real length in
          // lengths[i]; those truncations come back as MYSQL_DATA_TRUNCATED, which the fetch loop
          // treats as success.
          b.buffer = dummy;
          b.buffer_length = 0;
          break;
      }
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(s, binds.data())) {
      errs::Error err = fail(s);
      mysql_stmt_free_result(s);  // leaves the session ready for the next statement
      return err;
    }
    for (;;) {
      int rc = mysql_stmt_fetch(s);
      if (rc == MYSQL_NO_DATA) break;
      // Only 1 is a failure; MYSQL_DATA_TRUNCATED is the expected result of the zero-length text
      // buffers.
      if (rc == 1) {
        errs::Error err = fail(s);
        mysql_stmt_free_result(s);
        return err;
      }
      Values row;
      row.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) {
          row.emplace_back();
          continue;
        }
        switch (kinds[i]) {
          case Kind::Int:
            row.emplace_back(ints[i]);
            break;
          case Kind::Uint:
            // The 64 bits were fetched as unsigned and are reinterpreted, not converted.
            row.emplace_back(static_cast<uint64_t>(ints[i]));
            break;
          case Kind::Double:
            row.emplace_back(doubles[i]);
            break;
          case Kind::Time:
            row.emplace_back(fromMysqlTime(times[i]));
            break;
          default: {
            // Reads the whole value into a buffer of the length the first pass reported; an empty
            // value needs no second read.
            std::string text(lengths[i], '\0');
            if (lengths[i] > 0) {
              MYSQL_BIND col;
              std::memset(&col, 0, sizeof col);
              col.buffer_type = binds[i].buffer_type;
              col.buffer = text.data();
              col.buffer_length = text.size();
              if (mysql_stmt_fetch_column(s, &col, i, 0)) {
                errs::Error err = fail(s);
                mysql_stmt_free_result(s);
                return err;
              }
            }
            if (kinds[i] == Kind::Blob)
              row.emplace_back(Blob{std::move(text)});
            else
              row.emplace_back(std::move(text));
          }
        }
      }
      out.rows.push_back(std::move(row));
    }
    mysql_stmt_free_result(s);
    return out;
  }

  errs::Error Ping() override {
    if (mysql_ping(m_) != 0) {
      unsigned code = mysql_errno(m_);
      // Only lost-session codes mark the connection broken; a failure such as an access error
      // leaves it usable.
      if (connectionLost(code)) broken_ = true;
      return mysqlError(code, mysql_sqlstate(m_), mysql_error(m_));
    }
    return {};
  }

  // An idle session has nothing to read. When the socket is readable the
  // server has closed it (timeout, restart, KILL) or sent an error.
  bool Alive() override {
    if (broken_) return false;
    // A negative descriptor means there is no socket, so the session is treated as dead.
    int fd = static_cast<int>(mysql_get_socket(m_));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this a check, never a wait: 0 means nothing to read (alive), >0 means
    // readable (closed or an unsolicited message), <0 a poll error.
    int rc = ::poll(&p, 1, 0);
    if (rc < 0) return false;
    return rc == 0;
  }

 private:
  errs::Error fail(MYSQL_STMT* st) {
    unsigned code = mysql_stmt_errno(st);
    // The statement's own error comes first; the session error is used only when the statement has
    // none.
    if (code == 0 && mysql_errno(m_) != 0) {
      // An error the server sends while rows are being read (a locking read
      // chosen as a deadlock victim) is recorded on the session only.
      code = mysql_errno(m_);
      if (connectionLost(code)) broken_ = true;
      return mysqlError(code, mysql_sqlstate(m_), mysql_error(m_));
    }
    if (connectionLost(code)) broken_ = true;
    return mysqlError(code, mysql_stmt_sqlstate(st), mysql_stmt_error(st));
  }

  errs::Result<MYSQL_STMT*> prepare(std::string_view sql) {
    std::string key(sql);
    // Keyed by the exact SQL text, so statements that differ only in spacing are prepared
    // separately.
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    MYSQL_STMT* st = mysql_stmt_init(m_);
    if (!st) return errs::Error("mysql: out of memory");
    // A statement that fails to prepare is closed and never cached.
    if (mysql_stmt_prepare(st, key.data(), key.size())) {
      errs::Error err = fail(st);
      mysql_stmt_close(st);
      return err;
    }
    // On reaching the limit every cached statement is closed and the cache emptied; the new one is
    // added afterwards, so the cache never holds more than kStatementCache entries.
    if (cache_.size() >= kStatementCache) {
      for (auto& [s, old] : cache_) mysql_stmt_close(old);
      cache_.clear();
    }
    cache_.emplace(std::move(key), st);
    return st;
  }

  errs::Result<MYSQL_STMT*> execute(std::string_view sql, const Values& args) {
    // A broken session fails at once without reaching the server; the pool learns of it from
    // Alive.
    if (broken_) return errs::Error("mysql: connection lost");
    auto st = prepare(sql);
    if (!st) return st;
    unsigned long want = mysql_stmt_param_count(*st);
    // The argument count is checked before binding, so a wrong count never reaches the library.
    if (want != args.size())
      return errs::Error("sql: expected " + std::to_string(want) + " arguments, got " +
                         std::to_string(args.size()));
    Params params(args);
    if (want > 0 && mysql_stmt_bind_param(*st, params.binds.data())) return fail(*st);
    if (mysql_stmt_execute(*st)) {
      errs::Error err = fail(*st);
      // After a lost session the statement is dropped from the cache as well.
      if (broken_) dropStatement(sql);
      return err;
    }
    return st;
  }

  void dropStatement(std::string_view sql) {
    if (auto it = cache_.find(std::string(sql)); it != cache_.end()) {
      mysql_stmt_close(it->second);
      cache_.erase(it);
    }
  }

  MYSQL* m_;
  bool broken_ = false;
  std::unordered_map<std::string, MYSQL_STMT*> cache_;
};

class MySQLDriver : public Driver {
 public:
  explicit MySQLDriver(std::string dsn) : parsed_(ParseDSN(dsn)) {}
  Engine engine() const override { return Engine::MySQL; }
  std::string_view BeginSQL() const override { return "START TRANSACTION"; }

  errs::Result<std::unique_ptr<Conn>> Open() override {
    // A DSN that failed to parse is reported on every Open, never at construction.
    if (!parsed_) return parsed_.error();
    const DSN& d = *parsed_;
    // mysql_init is not thread-safe until the library is initialised once.
    static std::once_flag once;
    // call_once makes the one-time library setup happen before the first mysql_init, even when
    // several threads open connections at once.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    MYSQL* m = mysql_init(nullptr);
    if (!m) return errs::Error("mysql: out of memory");
    // Rounds up to whole seconds: 1500 ms gives 2 s, 10000 ms gives 10 s.
    unsigned timeout = static_cast<unsigned>((d.timeout.count() + 999) / 1000);
    my_bool off = 0;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // With reconnect off, a lost session shows as an error and sets broken_ instead of continuing
    // on a new session.
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, d.charset.c_str());
    // Every session runs in UTC, so DATETIME values read and written through toMysqlTime and
    // fromMysqlTime are UTC.
    mysql_optionsv(m, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
    // Over a unix socket the host is "localhost" and the port 0, and the socket path is passed; an
    // empty database name selects no default database.
    bool unix_socket = d.net == "unix";
    // CLIENT_FOUND_ROWS: affected rows count matched rows, as on SQLite.
    if (!mysql_real_connect(m, unix_socket ? "localhost" : d.host.c_str(), d.user.c_str(),
                            d.password.c_str(), d.dbname.empty() ? nullptr : d.dbname.c_str(),
                            unix_socket ? 0 : d.port, unix_socket ? d.socket.c_str() : nullptr,
                            CLIENT_FOUND_ROWS)) {
      errs::Error err = mysqlError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
      mysql_close(m);
      return err;
    }
    return std::unique_ptr<Conn>(std::make_unique<MySQLConn>(m));
  }

 private:
  errs::Result<DSN> parsed_;
};

}  // namespace

// The DSN is parsed here, but its errors only surface at the first Open.
std::unique_ptr<Driver> NewDriver(std::string dsn) {
  return std::make_unique<MySQLDriver>(std::move(dsn));
}

}  // namespace fablor::db::mysql

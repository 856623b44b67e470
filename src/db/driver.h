#pragma once
// What an engine provides to the pool: connections that run SQL with `?`
// placeholders and bound values. Engines live in db/sqlite and db/mysql; the
// rest of the server sees only db::Database.
#include <memory>
#include <string>
#include <string_view>

#include "core/errs.h"
#include "db/value.h"

namespace fablor::db {

enum class Engine { SQLite, MySQL };

// One engine connection. Used by one thread at a time (the pool sees to it).
class Conn {
 public:
  virtual ~Conn() = default;
  virtual errs::Result<ExecResult> Exec(std::string_view sql, const Values& args) = 0;
  virtual errs::Result<Rows> Query(std::string_view sql, const Values& args) = 0;
  virtual errs::Error Ping() = 0;
  // False once the connection cannot be used again (server gone, socket
  // closed by the peer); the pool then drops it and opens another.
  virtual bool Alive() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual Engine engine() const = 0;
  virtual errs::Result<std::unique_ptr<Conn>> Open() = 0;
  // The statement that opens a transaction.
  virtual std::string_view BeginSQL() const = 0;
};

}  // namespace fablor::db

#pragma once
// Values bound to and read from SQL statements, and the rows a query returns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/timeutil.h"

namespace fablor::db {

using Time = timeutil::Time;

// Binary data, kept apart from text so engines bind it as a blob.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, a signed or unsigned integer, a double, text, a blob or
// an instant. Booleans bind as the integers 0 and 1.
class Value {
 public:
  using Variant = std::variant<std::monostate, int64_t, uint64_t, double, std::string, Blob, Time>;

  Value() = default;
  Value(std::nullptr_t) {}                           // NOLINT
  Value(bool b) : v_(int64_t{b ? 1 : 0}) {}          // NOLINT
  Value(int i) : v_(int64_t{i}) {}                   // NOLINT
  Value(long i) : v_(int64_t{i}) {}                  // NOLINT
  Value(long long i) : v_(int64_t{i}) {}             // NOLINT
  Value(unsigned u) : v_(uint64_t{u}) {}             // NOLINT
  Value(unsigned long u) : v_(uint64_t{u}) {}        // NOLINT
  Value(unsigned long long u) : v_(uint64_t{u}) {}   // NOLINT
  Value(double d) : v_(d) {}                         // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(Blob b) : v_(std::move(b)) {}                // NOLINT
  Value(Time t) : v_(t) {}                           // NOLINT
  template <class T>
  Value(const std::optional<T>& o) {  // NOLINT
    if (o) *this = Value(*o);
  }

  const Variant& get() const { return v_; }
  bool IsNull() const { return v_.index() == 0; }

  // Lenient readers: a number from text, text from a number, an instant
  // from its SQL text, 0 / "" / the epoch for NULL.
  int64_t Int() const;
  uint64_t Uint() const;
  double Double() const;
  bool Bool() const;
  std::string Text() const;
  Time TimeValue() const;
  std::optional<Time> OptTime() const;
  std::optional<int64_t> OptInt() const;
  std::optional<uint64_t> OptUint() const;

  bool operator==(const Value&) const = default;

 private:
  Variant v_;
};

using Values = std::vector<Value>;

// A fully read result: column names and rows of values.
class Rows {
 public:
  std::vector<std::string> columns;
  std::vector<Values> rows;

  size_t size() const { return rows.size(); }
  bool empty() const { return rows.empty(); }
  const Values& operator[](size_t i) const { return rows[i]; }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
  // Index of a column by name, or -1.
  int Column(std::string_view name) const;
};

// Outcome of a statement that returns no rows.
struct ExecResult {
  uint64_t rows_affected = 0;
  uint64_t last_insert_id = 0;
};

// Instants as SQL text: UTC, millisecond precision, fixed width so that the
// text sorts as the instants do: "2026-12-15 04:51:07.123".
std::string TimeText(Time t);
// Reads "YYYY-MM-DD HH:MM:SS[.fraction][Z|+hh:mm|-hh:mm]" (a "T" in place of
// the blank is accepted); without an offset the text is UTC.
std::optional<Time> ParseTimeText(std::string_view s);
// An instant as UTC calendar fields, for engines that bind dates by parts.
struct UTCFields {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long micros = 0;
};
UTCFields SplitUTC(Time t);
Time JoinUTC(const UTCFields& f);
// Truncates to whole milliseconds, the precision both engines keep.
Time ToMillis(Time t);

}  // namespace fablor::db

#pragma once
// The process-wide structured logger: one JSON object per line with "time",
// "level", "msg" and then the record's attributes in the order given.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "core/errs.h"

namespace fablor::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool>;
  std::string key;
  Value value;

  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const errs::Error& e) : key(std::move(k)), value(e.Message()) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Attr(std::string k, I v) : key(std::move(k)) {
    if constexpr (std::is_signed_v<I>)
      value = static_cast<int64_t>(v);
    else
      value = static_cast<uint64_t>(v);
  }
};

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  Logger(Level level, Sink sink) : level_(level), sink_(std::move(sink)) {}
  bool Enabled(Level l) const { return static_cast<int>(l) >= static_cast<int>(level_); }
  void Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs) const;

 private:
  Level level_;
  Sink sink_;
};

// Level from configuration text: "debug", "warn", "error"; anything else info.
Level ParseLevel(std::string_view text);
// Builds the logger for `level` writing to `file` (appended, created rw-r--r--)
// or to standard output when `file` is empty or cannot be opened, and installs
// it as the process-wide default. Records are buffered and written in pieces
// of up to 64 KiB, at least once a second and on Flush: that is the access
// log ("http" records); every other record is written at once.
void NewLogger(std::string_view level, const std::string& file);
// Writes out what the logger built by NewLogger holds (before the process
// ends). Safe from any thread.
void Flush();
// Installs a logger (tests capture records this way). Not thread-safe with
// concurrent logging; call before serving starts.
void SetDefault(const Logger* logger);
const Logger& Default();

void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Info(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});

}  // namespace fablor::log

#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/timeutil.h"

namespace fablor::log {

namespace {

// Writes whole lines to a descriptor; one lock keeps lines from interleaving.
struct FdSink {
  int fd;
  std::mutex mu;
  void Write(std::string_view line) {
    std::lock_guard lk(mu);
    writeAll(fd, line);
  }
  static void writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // nowhere left to report a logging failure
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
};

// Lines gathered in memory and written in large pieces: when the buffer is
// full, every second (the flusher thread) and on Flush. Records at warn and
// above go out at once, after what was buffered before them. Appending holds
// the lock for a copy only; the write itself runs outside it.
class BufferedSink {
 public:
  static constexpr size_t kLimit = 64 << 10;
  explicit BufferedSink(int fd) : fd_(fd) { buf_.reserve(kLimit + 4096); }

  void Write(std::string_view line, bool urgent) {
    std::string full;
    {
      std::lock_guard lk(mu_);
      buf_.append(line);
      if (!urgent && buf_.size() < kLimit) return;
      full.reserve(kLimit + 4096);
      full.swap(buf_);
      // Taken before the buffer lock is released: pieces reach the file in
      // the order they were cut.
      write_mu_.lock();
    }
    FdSink::writeAll(fd_, full);
    write_mu_.unlock();
  }

  void Flush() {
    std::string full;
    {
      std::lock_guard lk(mu_);
      if (buf_.empty()) return;
      full.reserve(kLimit + 4096);
      full.swap(buf_);
      write_mu_.lock();
    }
    FdSink::writeAll(fd_, full);
    write_mu_.unlock();
  }

 private:
  int fd_;
  std::mutex mu_;
  std::mutex write_mu_;
  std::string buf_;
};

std::atomic<BufferedSink*> g_buffered{nullptr};

// Loggers and sinks are never freed: a thread may still be writing through
// one that was just replaced. They stay reachable here for the process's
// lifetime (so leak checkers see them as held, not lost).
struct Retained {
  std::mutex mu;
  std::vector<std::unique_ptr<BufferedSink>> sinks;
  std::vector<std::unique_ptr<Logger>> loggers;
};
Retained& retained() {
  static auto* r = new Retained;
  return *r;
}

const Logger* stdoutLogger() {
  static FdSink sink{STDOUT_FILENO, {}};
  static Logger l(Level::Info, [](std::string_view s) { sink.Write(s); });
  return &l;
}

std::atomic<const Logger*> g_default{nullptr};

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void Logger::Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(l)) return;
  std::string line;
  line.reserve(128);
  line += "{\"time\":";
  json::WriteString(line, timeutil::RFC3339Milli(timeutil::Clock::now()));
  line += ",\"level\":\"";
  line += levelName(l);
  line += "\",\"msg\":";
  json::WriteString(line, msg);
  for (const auto& a : attrs) {
    line.push_back(',');
    json::WriteString(line, a.key);
    line.push_back(':');
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) json::WriteString(line, v);
          else if constexpr (std::is_same_v<T, bool>) line += v ? "true" : "false";
          else if constexpr (std::is_same_v<T, double>) json::WriteDouble(line, v);
          else line += std::to_string(v);
        },
        a.value);
  }
  line += "}\n";
  sink_(line);
}

Level ParseLevel(std::string_view text) {
  if (text == "debug") return Level::Debug;
  if (text == "warn") return Level::Warn;
  if (text == "error") return Level::Error;
  return Level::Info;
}

void NewLogger(std::string_view level, const std::string& file) {
  int fd = STDOUT_FILENO;
  if (!file.empty()) {
    int f = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f >= 0) fd = f;  // otherwise standard output, silently
  }
  // Lives for the whole process, like the descriptor it writes to.
  auto* sink = new BufferedSink(fd);
  auto* l = new Logger(ParseLevel(level), [sink](std::string_view s) {
    // Only the access log ("http" at info, one per request) is held back;
    // every other record goes out at once, after those before it, so that
    // start-up, warnings and errors stay in order with the operator's
    // messages on the same stream.
    std::string_view head = s.substr(0, 96);
    bool urgent = head.find("\"level\":\"INFO\",\"msg\":\"http\",") == std::string_view::npos;
    sink->Write(s, urgent);
  });
  {
    auto& r = retained();
    std::lock_guard lk(r.mu);
    r.sinks.emplace_back(sink);
    r.loggers.emplace_back(l);
  }
  BufferedSink* previous = g_buffered.exchange(sink);
  if (previous) previous->Flush();
  SetDefault(l);
  static std::once_flag flusher;
  std::call_once(flusher, [] {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Flush();
      }
    }).detach();
  });
}

void Flush() {
  if (BufferedSink* s = g_buffered.load(std::memory_order_acquire)) s->Flush();
}

void SetDefault(const Logger* logger) { g_default.store(logger); }

const Logger& Default() {
  const Logger* l = g_default.load(std::memory_order_acquire);
  return l ? *l : *stdoutLogger();
}

void Debug(std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(Level::Debug, msg, attrs);
}
void Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(Level::Info, msg, attrs);
}
void Warn(std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(Level::Warn, msg, attrs);
}
void Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(Level::Error, msg, attrs);
}

}  // namespace fablor::log

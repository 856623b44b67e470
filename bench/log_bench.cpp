// The access log's cost per line: the process logger (buffered, written in
// 64 KiB pieces) against one write(2) per line under a lock (how lines went
// out before), both to a file in /tmp, from 1, 2 and 4 threads.
//   ./build-bench/log_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "core/log.h"

namespace {

using namespace fablor;

void record() {
  log::Info("http", {{"method", "GET"},
                     {"path", "/api/v1/posts"},
                     {"status", 200},
                     {"latency_ms", int64_t{0}},
                     {"ip", "127.0.0.1"},
                     {"request_id", "4a9181fa-476d-4e1e-8d18-7dfec58ebe9c"}});
}

void BM_BufferedLogger(benchmark::State& state) {
  if (state.thread_index() == 0) log::NewLogger("info", "/tmp/fablor-log-bench-buffered.log");
  for (auto _ : state) record();
  if (state.thread_index() == 0) log::Flush();
}
BENCHMARK(BM_BufferedLogger)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

std::mutex g_mu;
int g_fd = -1;

const log::Logger& directLogger() {
  static log::Logger l(log::Level::Info, [](std::string_view line) {
    std::lock_guard lk(g_mu);
    (void)!::write(g_fd, line.data(), line.size());
  });
  return l;
}

void BM_WritePerLine(benchmark::State& state) {
  if (state.thread_index() == 0) {
    if (g_fd < 0)
      g_fd = ::open("/tmp/fablor-log-bench-direct.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                    0644);
    log::SetDefault(&directLogger());
  }
  for (auto _ : state) record();
}
BENCHMARK(BM_WritePerLine)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

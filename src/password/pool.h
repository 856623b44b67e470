#pragma once
// A few low-priority threads that do the bcrypt work. A login waits for its
// hash here, so a burst of logins queues up behind a bounded number of
// threads instead of taking every core from the threads that answer other
// requests.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/errs.h"

namespace fablor::password {

class Pool {
 public:
  // threads <= 0: one per core. `nice` is added to each thread's scheduling
  // niceness (Linux schedules threads separately), so request threads win
  // the CPU whenever they have work and hashing takes what is left.
  explicit Pool(int threads = 0, int nice = 10);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Both block the caller until a pool thread has done the work.
  bool Verify(std::string_view hash, std::string_view plain);
  errs::Result<std::string> Hash(std::string_view plain);

 private:
  void run(std::function<void()> job);
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  int nice_;
  std::vector<std::thread> threads_;
};

}  // namespace fablor::password

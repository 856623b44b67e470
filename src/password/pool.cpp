/*
 * Keeps a fixed set of worker threads that take jobs from a mutex-guarded deque woken by a
 * condition variable. Verify and Hash wrap the password functions in a job and block the caller on
 * a future until a worker sets it. The destructor sets stopping_, wakes every worker and joins
 * them all. Workers finish whatever is still queued before they exit.
 */
#include "password/pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "password/password.h"

namespace fablor::password {

Pool::Pool(int threads, int nice) : nice_(nice) {
  // hardware_concurrency may report 0, so at least one thread is always started.
  if (threads <= 0) threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // Each thread starts loop at once. nice_ is already set, because it is declared before threads_.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pool::loop() {
  // Niceness is per thread on Linux. Failing to lower our priority only
  // costs latency elsewhere, so it is not an error.
  if (nice_ != 0) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_);
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // A worker returns only when stopping and the queue is empty, so jobs queued before
    // destruction still run and no caller waits forever on its future.
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released while the job runs, so other workers and run can use the queue during a
    // slow hash.
    lock.unlock();
    job();
    lock.lock();
  }
}

void Pool::run(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool Pool::Verify(std::string_view hash, std::string_view plain) {
  std::promise<bool> done;
  auto f = done.get_future();
  // Capturing by reference holds up only because the caller waits in f.get() until set_value has
  // run. done, hash and plain all outlive the job for that reason.
  run([&] { done.set_value(password::Verify(hash, plain)); });
  return f.get();
}

errs::Result<std::string> Pool::Hash(std::string_view plain) {
  std::promise<errs::Result<std::string>> done;
  auto f = done.get_future();
  run([&] { done.set_value(password::Hash(plain)); });
  return f.get();
}

}  // namespace fablor::password

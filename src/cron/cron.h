#pragma once
// A small cron runner: five-field expressions (minute hour day-of-month month
// day-of-week) with lists, ranges, steps and names, the @yearly ... @hourly
// descriptors, "@every <duration>", and an optional "CRON_TZ=<zone> " prefix.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errs.h"
#include "cron/zone.h"

namespace fablor::cron {

using Time = std::chrono::system_clock::time_point;

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first activation strictly after `t`; Time{} when there is none
  // within five years.
  virtual Time Next(Time t) const = 0;
};

// Parses a specification as described above; the error text says what is wrong.
errs::Result<std::shared_ptr<const Schedule>> ParseStandard(const std::string& spec);

// Parses a duration such as "1m", "30s", "1h30m", "1.5h", "300ms".
errs::Result<std::chrono::nanoseconds> ParseDuration(const std::string& s);

// Runs registered jobs on their schedules; each run gets a thread of its own.
class Cron {
 public:
  using Clock = std::function<Time()>;
  Cron();
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  errs::Error AddFunc(const std::string& spec, std::function<void()> job);
  void Start();
  // No further runs start; a run in progress is not waited for.
  void Stop();

 private:
  void loop();
  struct Entry {
    std::shared_ptr<const Schedule> schedule;
    std::function<void()> job;
    Time next;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fablor::cron

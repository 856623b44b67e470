#pragma once
// Scheduled publishing: a cron job that switches due scheduled posts to published.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/errs.h"
#include "cron/cron.h"

namespace fablor::cron {

class Scheduler {
 public:
  // `publish_due` switches every due scheduled post and returns how many changed
  // (the post store's PublishDue).
  using PublishDue = std::function<errs::Result<int64_t>()>;
  explicit Scheduler(PublishDue publish_due);

  // Registers the job under `spec` and starts the runner; a spec that does
  // not parse fails here and nothing runs.
  errs::Error Start(const std::string& spec);
  void Stop();
  // One tick of the job (exposed for tests).
  void RunOnce();

 private:
  PublishDue publish_due_;
  std::unique_ptr<Cron> cron_;
};

std::unique_ptr<Scheduler> New(Scheduler::PublishDue publish_due);

}  // namespace fablor::cron

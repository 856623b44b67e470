/*
 * Wraps the cron runner around one job that publishes due scheduled posts and logs the outcome.
 * Start registers the job before starting the runner, so a bad spec leaves nothing running. Each
 * tick logs a failure as an error and a nonzero count as info.
 */
#include "cron/scheduler.h"

#include "core/log.h"

namespace fablor::cron {

Scheduler::Scheduler(PublishDue publish_due)
    : publish_due_(std::move(publish_due)), cron_(std::make_unique<Cron>()) {}

std::unique_ptr<Scheduler> New(Scheduler::PublishDue publish_due) {
  return std::make_unique<Scheduler>(std::move(publish_due));
}

void Scheduler::RunOnce() {
  auto n = publish_due_();
  if (!n) {
    log::Error("cron publish due failed", {{"err", n.error()}});
    return;
  }
  if (*n > 0) log::Info("published scheduled posts", {{"count", *n}});
}

errs::Error Scheduler::Start(const std::string& spec) {
  if (auto err = cron_->AddFunc(spec, [this] { RunOnce(); })) return err;
  cron_->Start();
  log::Info("cron scheduler started", {{"spec", spec}});
  return {};
}

void Scheduler::Stop() { cron_->Stop(); }

}  // namespace fablor::cron

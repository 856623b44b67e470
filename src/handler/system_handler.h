#pragma once
// The administrator's system endpoints: version information, and replacing
// the executable by an uploaded update package or by a release of the update
// service, followed by a restart on the same listening socket.
#include <atomic>
#include <functional>
#include <string>

#include <boost/json/value.hpp>

#include "core/errs.h"
#include "http/context.h"
#include "http/routes.h"
#include "update/client.h"

namespace fablor::handler {

class SystemHandler {
 public:
  struct Options {
    // The update service's base URL ("/api/fablor" included); empty when no
    // service is configured.
    std::string service_base;
    // The guarded client; tests loosen its address policy for a fake.
    update::ClientOptions client;
    // Where the running executable lives (tests point it at a copy).
    std::function<errs::Result<std::string>()> executable;
  };
  using RestartHook = std::function<errs::Error()>;

  explicit SystemHandler(Options opt);

  // Called in the background after a successful replacement. Unset: the
  // file is replaced and the running code keeps serving.
  void SetRestart(RestartHook hook) { restart_ = std::move(hook); }

  // GET info, POST update (upload), GET check-update, POST online-update
  // under /api/v1/admin/system.
  void Register(http::Routes& r);

  void Info(http::Context& c);
  void Update(http::Context& c);
  void CheckUpdate(http::Context& c);
  void OnlineUpdate(http::Context& c);

  // Largest accepted update upload (the package holds a whole executable).
  static constexpr uint64_t kUploadLimit = 300ull << 20;

 private:
  // One update at a time: from the first check until the restart (or until
  // the update fails), so two can never race on the executable and its .bak.
  [[nodiscard]] bool begin();
  void end() { busy_.store(false); }
  // Holds the turn for one request; gives it back when the request stops
  // early, unless it was handed over to the restart.
  class Turn;
  // Answers success and hands over to the restart hook.
  void finish(http::Context& c, const boost::json::value& data);

  Options opt_;
  RestartHook restart_;
  std::atomic<bool> busy_{false};
};

}  // namespace fablor::handler

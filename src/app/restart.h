#pragma once
// The restart hook of the self-update: replaces the process image with the
// new executable while the listening socket stays open.
#include <functional>

#include "core/errs.h"
#include "http/server.h"

namespace fablor::app {

// Returns only when the restart did not happen (the new executable does not
// start: the backup is then back in place and the old code keeps serving).
// Otherwise: the new executable is probed, the server stops accepting but
// keeps the socket, requests in progress finish (up to 10 s), and the
// process image is replaced; connections waiting in the backlog are served
// by the new image.
std::function<errs::Error()> NewRestartHook(http::Server& server);

}  // namespace fablor::app

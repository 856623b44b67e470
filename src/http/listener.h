#pragma once
// Handing the listening socket from one process image to the next.
#include <string>
#include <vector>

#include "core/errs.h"

namespace fablor::http {

// The environment variable that names an inherited listening socket.
inline constexpr const char* kListenerEnv = "KELPO_LISTENER_FD";

// The descriptor named by KELPO_LISTENER_FD, or -1 when it is unset or empty.
// Not a number or negative: an error. Whether it really is a listening TCP
// socket is checked when the server adopts it.
errs::Result<int> InheritedListener();

// Replaces the process image with `path`, handing over a duplicate of
// `listener_fd` through KELPO_LISTENER_FD. Returns only on failure.
errs::Error ExecRestart(const std::string& path, int listener_fd,
                        const std::vector<std::string>& extra_env);

// Path of the running executable (the file it was started from).
errs::Result<std::string> ExecutablePath();

}  // namespace fablor::http

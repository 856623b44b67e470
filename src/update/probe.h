#pragma once
// Before the process image is replaced, the new executable is started once
// on its own to see that it runs at all: a file that cannot be executed, or
// that exits with an error at once, must not take the server down with it.
#include <chrono>
#include <string>

#include "core/errs.h"

namespace fablor::update {

// Set in the probe's environment. An executable of ours that sees it
// prints its version and exits 0 before anything else happens.
inline constexpr const char* kProbeEnv = "KELPO_UPDATE_PROBE";

// Runs `path` with the probe variable set and no inherited listener, in a
// throw-away working directory where it finds no configuration. Exiting 0,
// or still running when `window` ends (an older build that does not know
// the probe; it is then stopped), counts as starting. Failing to start,
// exiting non-zero or dying from a signal within the window is an error.
[[nodiscard]] errs::Error ProbeExecutable(const std::string& path,
                                          std::chrono::milliseconds window);

// Called first thing in main: answers a probe and ends the process.
void AnswerProbe(const char* version);

}  // namespace fablor::update

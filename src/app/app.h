#pragma once
// Process entry: finding the configuration, install mode, serve mode and
// shutdown. The only place that knows every component.
#include <string>

#include "core/errs.h"

namespace fablor::app {

inline constexpr const char* kVersion = "0.5.0";

// The environment variable's value, or `def` when unset or empty.
std::string envOr(const char* name, const std::string& def);
// Directory of the running executable, else the current directory.
std::string workingDir();
// True when the path exists and is not a directory.
bool fileExists(const std::string& path);
// 24 characters from the 56-character alphabet without look-alikes.
errs::Result<std::string> randomPassword();

// Serve mode; returns the exit status once the server has shut down.
int runServer(const std::string& config_path, const std::string& working_dir);

// The whole entry point; returns the process's exit status.
int Main();

}  // namespace fablor::app

#pragma once
// Install mode: with no configuration file, a bare server offers only the
// wizard until the wizard has written the file.
#include <string>

namespace fablor::install {

// Serves the wizard until the configuration file exists, then shuts the
// install server down and returns true. Returns false when SIGINT or SIGTERM
// arrived first (the caller ends the process with status 0). The caller must
// have blocked both signals in every thread, so that only this wait sees them.
bool waitForInstall(const std::string& config_path, const std::string& working_dir);

}  // namespace fablor::install

#pragma once
// One report per start to the maker's service: this installation's
// identifier, the running version and the site's public address.
#include <functional>
#include <string>

#include "update/client.h"

namespace fablor::heartbeat {

// The site_url setting's stored value (a JSON text), or "" when it cannot
// be read. Called on the report's own thread.
using SiteURLSource = std::function<std::string()>;

// The identifier kept in <data_dir>/machine_id, made on first use: 32
// lower-case hexadecimal characters. Write failures are ignored; the
// identifier is returned anyway.
[[nodiscard]] std::string machineID(const std::string& data_dir);

// The request body: {"id","url","version"} in that order.
[[nodiscard]] std::string Body(const std::string& id, const std::string& url,
                               const std::string& version);

// Client settings of the report: 8 s for the whole exchange, no
// User-Agent of our own, no redirects, any address (the service is the
// owner's own choice).
[[nodiscard]] update::ClientOptions DefaultClient();

// One attempt, on the calling thread; the outcome goes to the log.
void ReportOnce(const std::string& service_base, const std::string& id,
                const std::string& version, const SiteURLSource& site_url,
                const update::ClientOptions& client);

// Makes sure the identifier exists, then sends the report in the
// background and returns at once. Without a service (empty base) nothing
// leaves the machine: one log line says so.
void Report(const std::string& data_dir, const std::string& version,
            const std::string& service_base, SiteURLSource site_url,
            update::ClientOptions client = DefaultClient());

}  // namespace fablor::heartbeat

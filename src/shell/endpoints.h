#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel {

// Base addresses (scheme, host, optional port and path prefix, no trailing slash) of
// every web service and web site the program talks to, looked up by service id.
// Defaults are the production addresses. The environment variable VINTREL_ENDPOINTS
// may name a JSON file {"<service id>": "<base address>", ...} whose entries override
// the defaults; unknown ids are ignored, a malformed file is reported once on
// standard error and ignored. Tests and the demo point services at loopback servers.
class Endpoints
{
public:
    // Base address for a service id; throws ValueError for an unknown id.
    static std::string base(std::string_view service_id);
    // The production address of a service id, whatever overrides it; throws ValueError
    // for an unknown id.
    static std::string default_base(std::string_view service_id);
    // Base address joined with a path that starts with "/".
    static std::string url(std::string_view service_id, std::string_view path);
    static const std::vector<std::string>& service_ids();

    // Replaces one base address for the rest of the process (tests); an empty
    // value drops the replacement, bringing back the VINTREL_ENDPOINTS entry or the
    // default. Throws ValueError for an unknown id.
    static void override_base(std::string_view service_id, std::string base);
    // Forgets every override, including those read from VINTREL_ENDPOINTS, and reads
    // the environment again on the next lookup.
    static void reset();
};

} // namespace vintrel

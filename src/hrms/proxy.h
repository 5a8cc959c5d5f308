#pragma once
#include <functional>
#include <optional>
#include <string>

namespace hrms {

// A proxy to send a request through.
struct ProxyChoice {
    std::string url;    // as libcurl takes it, credentials included ("http://user:pass@host:3128")
    std::string shown;  // "host:port", for messages: never the credentials
};

// Reads a variable of the environment; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for a request to scheme://host, from the environment as curl reads it: https_proxy or
// HTTPS_PROXY for https, http_proxy (lower case only, as HTTP_PROXY may come from a request's header
// in a CGI program) for http, else all_proxy or ALL_PROXY; an empty value counts as unset. None when
// no_proxy or NO_PROXY names the host: "*" for every host, a domain with its subdomains, an address or
// a CIDR range. A proxy given without a scheme is http://, without a port :1080, as curl takes them.
std::optional<ProxyChoice> proxy_from_environment(const std::string& scheme, const std::string& host,
                                                  const EnvironmentLookup& env);

// Whether any of the proxy variables above is set (not empty): then they decide, even on Windows,
// where the system's settings decide otherwise, as they do for curl itself.
bool proxy_variables_set(const EnvironmentLookup& env);

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// "host:port" of a proxy URL, without its scheme and credentials.
std::string proxy_shown(const std::string& proxy_url);

}  // namespace hrms

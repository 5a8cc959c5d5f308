/*
 * Picks the proxy for a request from environment variables and turns a proxy URL into text fit to
 * display. proxy_from_environment finds a proxy for the scheme, lets the no_proxy list veto it
 * entry by entry, and returns the URL with its shown form. Variables are read through the lookup
 * passed in, so nothing is kept between calls; process_environment is the lookup over the real
 * process.
 */
#include "hrms/proxy.h"

#include <QHostAddress>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/text_forms.h"

namespace hrms {

namespace {

// A variable that is set but blank counts as unset, so the search goes on to the next name.
std::optional<std::string> first_set(const EnvironmentLookup& env, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = env(name); v && !text::trimmed(*v).empty()) return text::trimmed(*v);
    return std::nullopt;
}

// Whether one no_proxy entry names host (both in lower case, brackets of an IPv6 address removed).
bool names_host(std::string entry, const std::string& host) {
    if (entry == "*") return true;
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        // A range of addresses, IPv4 or IPv6 ("10.0.0.0/8", "fe80::/10"), as curl takes both.
        const std::string bits = entry.substr(slash + 1);
        // At most three digits get through, so std::stoi below can neither throw nor overflow.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
        std::string network = entry.substr(0, slash);
        if (network.size() > 1 && network.front() == '[' && network.back() == ']')
            network = network.substr(1, network.size() - 2);
        const QHostAddress address(QString::fromStdString(host));
        const QHostAddress subnet(QString::fromStdString(network));
        // A host given by name parses to a null address, so a range never matches it.
        if (address.isNull() || subnet.isNull() || address.protocol() != subnet.protocol()) return false;
        const int prefix = std::stoi(bits);
        if (prefix > (subnet.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128)) return false;
        return address.isInSubnet(subnet, prefix);
    }
    if (!entry.empty() && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) return false;
    // The dot check keeps a suffix match on a label boundary: "corp" matches "hr.corp", where
    // host[2] is the dot, but not "mycorp".
    return host == entry ||
           (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.');
}

}  // namespace

std::string proxy_shown(const std::string& proxy_url) {
    std::size_t from = proxy_url.find("://");
    from = from == std::string::npos ? 0 : from + 3;
    // Past the credentials first, whatever they hold: a "#" in a password must not end the address.
    if (const std::size_t at = text::credentials_end(proxy_url); at != std::string::npos) from = at + 1;
    const std::size_t end = std::min(proxy_url.find_first_of("/?#", from), proxy_url.size());
    std::string authority = proxy_url.substr(from, end - from);
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon before the closing bracket belongs to an IPv6 address, so "[::1]" still gets a port.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) authority += ":1080";
    return authority;
}

std::optional<ProxyChoice> proxy_from_environment(const std::string& scheme, const std::string& given_host,
                                                  const EnvironmentLookup& env) {
    std::string host = text::ascii_lower(given_host);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // HTTP_PROXY in capitals is not read, as in curl, because a CGI server fills it from a
    // request's Proxy header.
    std::optional<std::string> proxy =
        scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"}) : first_set(env, {"http_proxy"});
    if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
    if (!proxy) return std::nullopt;
    if (const auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"})) {
        std::size_t at = 0;
        // The last entry puts at one past the size, which ends the loop: "a,b" steps 0, 2, 4.
        while (at <= no_proxy->size()) {
            const std::size_t comma = std::min(no_proxy->find(',', at), no_proxy->size());
            if (names_host(text::ascii_lower(text::trimmed(no_proxy->substr(at, comma - at))), host))
                return std::nullopt;
            at = comma + 1;
        }
    }
    std::string url = *proxy;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    return ProxyChoice{url, proxy_shown(url)};
}

// Ignores scheme and no_proxy, so true does not mean that a given request uses a proxy.
bool proxy_variables_set(const EnvironmentLookup& env) {
    return first_set(env, {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}).has_value();
}

std::optional<std::string> process_environment(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

}  // namespace hrms

/*
 * Checks the server's URL and token, strictly before they are saved and more loosely before an
 * action uses them, and words two warnings that block nothing. The checks stop at the first
 * problem, so the order of their tests decides which message the user sees. It also supplies the
 * default client factory.
 */
#include "actions/server_access.h"

#include "actions/remedy.h"
#include "hrms/hrms_client.h"
#include "text/text_forms.h"

namespace actions {

std::optional<SettingsProblem> server_url_problem(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return SettingsProblem{"Bad URL", "URL must start with http:// or https://"};
    if (text::url_has_password(url))
        return SettingsProblem{"Bad URL",
                               "The URL holds a password, which config.ini would keep in the clear. The sync token "
                               "is the server's credential: save the URL without a user name and password. A "
                               "front server that asks for a login is a proxy: set it as https_proxy."};
    return std::nullopt;
}

std::optional<SettingsProblem> server_settings_problem(const std::string& url, const std::string& token) {
    if (auto problem = server_url_problem(url)) return problem;
    if (token.empty()) return SettingsProblem{"Missing token", "Paste the SYNC_API_TOKEN."};
    return std::nullopt;
}

std::optional<ServerProblem> server_problem(const ServerAccess& server, const std::optional<std::string>& store_problem,
                                            bool token_needed) {
    // Asks only that a URL is there; its scheme is left to server_url_problem.
    if (text::base_url(server.url).empty()) return ServerProblem{ServerGap::NoUrl, remedy(Remedy::ServerSettings)};
    // Comes before store_problem: an unreadable store does not matter once a token is at hand.
    if (!token_needed || !text::trimmed(server.token).empty()) return std::nullopt;
    if (store_problem) return ServerProblem{ServerGap::TokenUnreadable, "no sync token: " + *store_problem};
    return ServerProblem{ServerGap::NoToken, remedy(Remedy::ServerSettings)};
}

std::optional<std::string> url_password_warning(const std::string& url) {
    if (!text::url_has_password(url)) return std::nullopt;
    return "⚠ The HRMS URL in config.ini holds a password: it stays there in the clear, and is never written "
           "to a terminal. Save the URL again without it (the sync token is the server's credential).";
}

std::optional<std::string> plain_http_warning(const std::string& url) {
    if (text::trimmed(url).rfind("http://", 0) != 0) return std::nullopt;
    return "⚠ The sync token will travel unencrypted over http:// — use https:// outside a test network";
}

ServerClientFactory direct_clients() {
    // make_unique needs the complete HrmsClient, which the header only declares; hence the include
    // above.
    return [](const ServerAccess& server) { return std::make_unique<hrms::HrmsClient>(server.url, server.token); };
}

}  // namespace actions

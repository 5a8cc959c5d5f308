#include "actions/server_access.h"

#include "actions/remedy.h"
#include "hrms/hrms_client.h"
#include "text/text_forms.h"

namespace actions {

std::optional<SettingsProblem> server_url_problem(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return SettingsProblem{"Bad URL", "URL must start with http:// or https://"};
    return std::nullopt;
}

std::optional<SettingsProblem> server_settings_problem(const std::string& url, const std::string& token) {
    if (auto problem = server_url_problem(url)) return problem;
    if (token.empty()) return SettingsProblem{"Missing token", "Paste the SYNC_API_TOKEN."};
    return std::nullopt;
}

std::optional<ServerProblem> server_problem(const ServerAccess& server, const std::optional<std::string>& store_problem,
                                            bool token_needed) {
    if (text::base_url(server.url).empty()) return ServerProblem{ServerGap::NoUrl, remedy(Remedy::ServerSettings)};
    if (!token_needed || !text::trimmed(server.token).empty()) return std::nullopt;
    if (store_problem) return ServerProblem{ServerGap::TokenUnreadable, "no sync token: " + *store_problem};
    return ServerProblem{ServerGap::NoToken, remedy(Remedy::ServerSettings)};
}

std::optional<std::string> plain_http_warning(const std::string& url) {
    if (text::trimmed(url).rfind("http://", 0) != 0) return std::nullopt;
    return "⚠ The sync token will travel unencrypted over http:// — use https:// outside a test network";
}

ServerClientFactory direct_clients() {
    return [](const ServerAccess& server) { return std::make_unique<hrms::HrmsClient>(server.url, server.token); };
}

}  // namespace actions

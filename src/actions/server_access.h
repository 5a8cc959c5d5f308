#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hrms {
class HrmsClient;
}

namespace actions {

// The server an action talks to: its base URL and the sync token.
struct ServerAccess {
    std::string url;
    std::string token;
};

// Makes the HRMS client an action talks to the server through; called on the worker's thread. Tests
// replace it to keep every request on loopback.
using ServerClientFactory = std::function<std::unique_ptr<hrms::HrmsClient>(const ServerAccess& server)>;

// The program's own factory: a client for the server as given.
ServerClientFactory direct_clients();

// Why url and token cannot be saved as the server's settings, as the window's error box puts it;
// nullopt when they can. url as text::base_url gives it, token without blanks around it.
struct SettingsProblem {
    std::string title;
    std::string text;
};
std::optional<SettingsProblem> server_settings_problem(const std::string& url, const std::string& token);
// The URL's problem alone, the first that server_settings_problem names.
std::optional<SettingsProblem> server_url_problem(const std::string& url);

// What keeps an action from reaching the server with the settings it has.
enum class ServerGap { NoUrl, NoToken, TokenUnreadable };
struct ServerProblem {
    ServerGap gap;
    std::string text;  // in the words of the program the user is in
};
// The one check before an action talks to the server: a URL, and a token when token_needed.
// store_problem is why the credential store could not be read at load, when it could not: the token
// may well be saved there, and that is said instead of asking for one.
std::optional<ServerProblem> server_problem(const ServerAccess& server,
                                            const std::optional<std::string>& store_problem = std::nullopt,
                                            bool token_needed = true);

// The line that warns of a saved URL that holds a password (a hand-edited config.ini); nullopt for any
// other URL.
std::optional<std::string> url_password_warning(const std::string& url);

// The line that warns of a token sent over plain http; nullopt for any other URL.
std::optional<std::string> plain_http_warning(const std::string& url);

}  // namespace actions

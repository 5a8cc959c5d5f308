#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QUrl>
#include <memory>
#include <string>

#include "actions/server_access.h"
#include "fake_hrms_server.h"
#include "hrms/errors.h"
#include "hrms/hrms_client.h"
#include "text/text_forms.h"

// The throwaway certificates the CTest fixture made (see make_test_pki.sh).
inline std::string test_pki(const std::string& file) { return qgetenv("TARVEXA_TEST_PKI").toStdString() + "/" + file; }

inline hrmsfake::Options tls_options(const std::string& name = "server") {
    hrmsfake::Options o;
    o.cert_file = test_pki(name + ".pem");
    o.key_file = test_pki(name + ".key");
    return o;
}

// The server clients of GUI tests: loopback only, so no test can ever reach a real host.
inline std::unique_ptr<hrms::HrmsClient> loopback_only_client(const actions::ServerAccess& server) {
    const std::string& url = server.url;
    const QUrl u(QString::fromStdString(text::base_url(url)));
    const QHostAddress address(u.host());
    if (u.host() != QLatin1String("localhost") && (address.isNull() || !address.isLoopback()))
        throw hrms::TransportError("(test) refused to reach " + url + ": tests stay on loopback");
    auto client = std::make_unique<hrms::HrmsClient>(url, server.token);
    client->timeout_ms_override = 3000;
    return client;
}

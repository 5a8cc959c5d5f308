// A stand-in HRMS server for rehearsing sections ③ and ⑤ without the real one. Prints its base URL.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "fake_hrms_server.h"

// Checks the command line, fills the server's options and its device registry, then stays in Qt's
// event loop until the process is ended. showHelp(2) prints the help and exits with code 2, so the
// code after each check can rely on the value.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hrms-fake"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in HRMS server on 127.0.0.1 for dry runs."));
    parser.addHelpOption();
    const QCommandLineOption port({QStringLiteral("port")}, QStringLiteral("Port to listen on (0: any free one)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption token({QStringLiteral("token")}, QStringLiteral("Sync token the server accepts."),
                                   QStringLiteral("TOKEN"));
    const QCommandLineOption cert({QStringLiteral("tls-cert")}, QStringLiteral("PEM certificate: serve HTTPS."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key({QStringLiteral("tls-key")}, QStringLiteral("PEM private key of the certificate."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption device({QStringLiteral("device")},
                                    QStringLiteral("A registry record ID:NAME:BRANCH[:SERIAL] (repeatable)."),
                                    QStringLiteral("RECORD"));
    const QCommandLineOption latency({QStringLiteral("latency-ms")},
                                     QStringLiteral("Wait before every answer, as a distant server would."),
                                     QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption report({QStringLiteral("report")},
                                    QStringLiteral("Print the counts of requests, connections and TLS handshakes "
                                                   "whenever they change."));
    const QCommandLineOption close_after({QStringLiteral("close-after-answer")},
                                         QStringLiteral("End every connection after its answer (Connection: close)."));
    const QCommandLineOption stalled(
        {QStringLiteral("stalled")},
        QStringLiteral("Read every bulk import and never answer it, as a stalled server."));
    const QCommandLineOption date_skew({QStringLiteral("date-skew")},
                                       QStringLiteral("Send a Date this many seconds off the true time (negative: "
                                                      "behind), as a server whose clock differs."),
                                       QStringLiteral("SECONDS"), QStringLiteral("0"));
    parser.addOptions({port, token, cert, key, device, latency, report, close_after, stalled, date_skew});
    // process() itself ends the program on --help, an unknown option or a missing value, so what
    // follows sees only options that parsed.
    parser.process(app);

    hrmsfake::Options options;
    bool port_ok = false;
    const uint port_value = parser.value(port).toUInt(&port_ok);
    // toUInt() fails on text and on negative numbers. The upper bound has to be checked before the
    // cast to 16 bits, which would turn 70000 into 4464.
    if (!port_ok || port_value > 65535) parser.showHelp(2);
    options.port = static_cast<std::uint16_t>(port_value);
    bool latency_ok = false;
    options.latency_ms = parser.value(latency).toInt(&latency_ok);
    options.close_after_answer = parser.isSet(close_after);
    bool skew_ok = false;
    options.date_skew_seconds = parser.value(date_skew).toLongLong(&skew_ok);
    if (!skew_ok) parser.showHelp(2);
    if (!latency_ok || options.latency_ms < 0) parser.showHelp(2);
    // Left unset without --token, since an absent token means that the server takes any.
    if (parser.isSet(token)) options.token = parser.value(token).toStdString();
    // TLS needs the certificate and its key together; one without the other stops here instead of
    // starting a plain server.
    if (parser.isSet(cert) != parser.isSet(key)) parser.showHelp(2);
    options.cert_file = parser.value(cert).toStdString();
    options.key_file = parser.value(key).toStdString();

    std::vector<hrmsfake::Device> devices;
    for (const QString& record : parser.values(device)) {
        const QStringList parts = record.split(QLatin1Char(':'));
        bool id_ok = false;
        // value() gives an empty string past the end of the list, so 7:Gate becomes device 7 with
        // no branch and no serial. Every colon splits, so a name cannot contain one, and parts
        // after the fourth are ignored.
        const long long id = parts.value(0).toLongLong(&id_ok);
        if (!id_ok || parts.size() < 2) parser.showHelp(2);
        devices.push_back(
            {id, parts.value(1).toStdString(), parts.value(2).toStdString(), parts.value(3).toStdString()});
    }
    if (devices.empty()) devices = {{1, "Head Office Entrance", "Head Office", {}}, {2, "Warehouse Gate", "", {}}};

    hrmsfake::Server server(options);
    if (parser.isSet(stalled)) {
        // Only the bulk import stalls: the registry and the registration keep their default
        // behaviour.
        hrmsfake::Answer never;
        never.silent = true;
        server.always(hrmsfake::Route::BulkImport, never);
    }
    server.set_devices(devices);
    std::printf("%s\n", server.base_url().c_str());
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the URL would
    // not see it while the server runs.
    std::fflush(stdout);
    // Declared outside the if, so that the timer lives until exec() returns.
    QTimer counts;
    if (parser.isSet(report)) {
        // last starts empty, so the first tick prints even when all counts are zero. Later ticks
        // print only a changed line; changes within one 50 ms interval share a line.
        QObject::connect(&counts, &QTimer::timeout, &counts, [&server, last = std::string()]() mutable {
            const std::string now = "requests=" + std::to_string(server.request_count()) +
                                    " connections=" + std::to_string(server.connections()) +
                                    " handshakes=" + std::to_string(server.tls_handshakes());
            if (now == last) return;
            last = now;
            std::printf("%s\n", now.c_str());
            std::fflush(stdout);
        });
        counts.start(50);
    }
    return app.exec();
}

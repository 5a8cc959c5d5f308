// The window's test binaries run inside a QApplication, as the program does (offscreen in CTest); the
// others inside a QCoreApplication, as the command-line tool does.
#include <gtest/gtest.h>
#ifdef TARVEXA_TEST_WINDOW
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <ctime>

#include "hrms/hrms_client.h"

int main(int argc, char** argv) {
    // The terminals keep IST, and so does the computer the tests play: an action that writes this
    // computer's time checks its zone first. A case that plays another zone sets TZ for its process.
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "IST-5:30");
#ifndef _WIN32
        tzset();
#endif
    }
    TestApplication app(argc, argv);
    // The kept log goes to a folder of the run's own, never the user's application data.
    QTemporaryDir logs;
    if (qEnvironmentVariableIsEmpty("TARVEXA_LOG_DIR")) qputenv("TARVEXA_LOG_DIR", logs.path().toLocal8Bit());
    // The HTTPS tests trust their throwaway test authority, in this process only and through the TLS
    // configuration (Qt does not read SSL_CERT_FILE); verification itself stays on.
    if (const QByteArray ca = qgetenv("TARVEXA_TEST_CA"); !ca.isEmpty()) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(ca)));
        QSslConfiguration::setDefaultConfiguration(conf);
        hrms::HrmsClient::trust_also_for_tests(ca.toStdString());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once

#include <QString>

// A certificate authority and a server certificate for localhost/127.0.0.1, made with
// the openssl command in a directory of the caller's, fresh for every test run.
struct TestCertificates {
    QString caCertificate;
    QString serverCertificate;
    QString serverKey;

    // False when openssl failed. Two authorities of one run need different names.
    bool generate(const QString &directory, const QString &caName = QStringLiteral("Tessaro Test CA"));
};

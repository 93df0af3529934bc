#pragma once

#include <QString>
#include <QStringList>

// A throw-away certificate authority and one server certificate signed by it, made with the
// openssl command-line tool in a directory the caller owns (a QTemporaryDir), so no key is
// ever kept in the source tree:
//
//     QTemporaryDir dir;
//     TestCertificates certificates(dir.path());
//     QVERIFY2(certificates.isValid(), qPrintable(certificates.errorText()));
//     server.useTls(certificates.serverCertificate(), certificates.serverKey());
//
// The server certificate names 127.0.0.1 and localhost unless other names are given
// (entries that parse as IP addresses become IP names, the rest DNS names).
class TestCertificates
{
public:
    explicit TestCertificates(const QString &directory,
                              const QStringList &names = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});

    bool isValid() const { return errors.isEmpty(); }
    QString errorText() const { return errors; }

    QString caCertificate() const { return dir + QStringLiteral("/ca.pem"); }
    QString serverCertificate() const { return dir + QStringLiteral("/server.pem"); }
    QString serverKey() const { return dir + QStringLiteral("/server.key"); }

private:
    bool openssl(const QStringList &arguments);

    QString dir;
    QString errors;
};

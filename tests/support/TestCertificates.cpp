/*
 * Runs openssl three times to make an authority, a server key with its request, and the signed
 * server certificate. The paths are set before anything runs, so they are filled in even when
 * generate() returns false.
 */
#include "support/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {

bool openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Also false when the program could not be started, not just after 60 seconds.
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool TestCertificates::generate(const QString &directory, const QString &caName)
{
    caCertificate = directory + QStringLiteral("/test-ca.pem");
    serverCertificate = directory + QStringLiteral("/server.pem");
    serverKey = directory + QStringLiteral("/server.key");
    const QString caKey = directory + QStringLiteral("/test-ca.key");
    const QString request = directory + QStringLiteral("/server.csr");
    const QString extensions = directory + QStringLiteral("/server.ext");

    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // Signing does not take extensions from the request by default, so the host names clients
    // check are supplied in this file.
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();

    // The order matters: signing needs the files of both earlier steps, and the first failure
    // stops the chain. -nodes leaves the keys unencrypted, so nothing asks for a passphrase.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caCertificate, "-days", "2",
                    "-subj", QStringLiteral("/CN=") + caName, "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        && openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey, "-out", request, "-subj", "/CN=localhost"})
        && openssl({"x509", "-req", "-in", request, "-CA", caCertificate, "-CAkey", caKey, "-CAcreateserial", "-out",
                    serverCertificate, "-days", "2", "-extfile", extensions});
}

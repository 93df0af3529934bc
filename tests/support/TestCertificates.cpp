#include "support/TestCertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>

TestCertificates::TestCertificates(const QString &directory, const QStringList &names)
    : dir(directory)
{
    QStringList alternativeNames;
    for (const QString &name : names)
        alternativeNames.append((QHostAddress(name).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + name);
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        errors = QStringLiteral("cannot write ") + extensions.fileName();
        return;
    }
    extensions.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=");
    extensions.write(alternativeNames.join(QLatin1Char(',')).toLatin1() + '\n');
    extensions.close();

    const QString days = QStringLiteral("2");
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/ca.key", "-out", caCertificate(),
             "-days", days, "-subj", "/O=Tessaro Tests/CN=Tessaro Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        && openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey(), "-out", dir + "/server.csr",
                    "-subj", "/O=Tessaro Tests/CN=" + names.value(0)})
        && openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", caCertificate(), "-CAkey", dir + "/ca.key",
                    "-CAcreateserial", "-out", serverCertificate(), "-days", days, "-extfile", extensions.fileName()});
}

bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        errors = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
                 + process.errorString() + QLatin1Char('\n') + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

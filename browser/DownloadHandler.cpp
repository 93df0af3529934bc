#include "browser/DownloadHandler.h"

#include "browser/HbFileDownloader.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSet>
#include <QUrl>

namespace {

void handleHere(HbFileDownloader *downloader)
{
    QObject::disconnect(downloader, nullptr, nullptr, nullptr);
    QObject::connect(downloader, &HbFileDownloader::finished, downloader,
                     [downloader](const QString &file) { DownloadHandler::downloadFinished(downloader, file); });
    QObject::connect(downloader, &HbFileDownloader::error, downloader,
                     [downloader] { DownloadHandler::downloadFailed(downloader); });
}

// Executables, installers, scripts and shortcuts of Windows and Linux.
const QSet<QString> &programSuffixes()
{
    static const QSet<QString> suffixes = {
        // Windows executables, libraries and control panel items
        QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("scr"), QStringLiteral("pif"),
        QStringLiteral("cpl"), QStringLiteral("dll"), QStringLiteral("ocx"), QStringLiteral("sys"),
        QStringLiteral("msc"), QStringLiteral("gadget"),
        // installers and packages
        QStringLiteral("msi"), QStringLiteral("msp"), QStringLiteral("mst"), QStringLiteral("msu"),
        QStringLiteral("appx"), QStringLiteral("appxbundle"), QStringLiteral("msix"), QStringLiteral("msixbundle"),
        QStringLiteral("application"), QStringLiteral("appref-ms"), QStringLiteral("xbap"), QStringLiteral("jnlp"),
        QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("run"), QStringLiteral("appimage"),
        QStringLiteral("pkg"), QStringLiteral("dmg"), QStringLiteral("app"),
        // scripts
        QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("ps1"), QStringLiteral("psm1"),
        QStringLiteral("psd1"), QStringLiteral("ps1xml"), QStringLiteral("psc1"), QStringLiteral("vbs"),
        QStringLiteral("vbe"), QStringLiteral("vb"), QStringLiteral("js"), QStringLiteral("jse"),
        QStringLiteral("wsf"), QStringLiteral("wsh"), QStringLiteral("ws"), QStringLiteral("wsc"),
        QStringLiteral("sct"), QStringLiteral("hta"), QStringLiteral("chm"), QStringLiteral("reg"),
        QStringLiteral("inf"), QStringLiteral("jar"), QStringLiteral("sh"), QStringLiteral("bash"),
        QStringLiteral("zsh"), QStringLiteral("csh"), QStringLiteral("ksh"), QStringLiteral("fish"),
        QStringLiteral("command"), QStringLiteral("py"), QStringLiteral("pyw"), QStringLiteral("pl"),
        QStringLiteral("rb"), QStringLiteral("php"), QStringLiteral("bin"),
        // shortcuts
        QStringLiteral("lnk"), QStringLiteral("url"), QStringLiteral("scf"), QStringLiteral("desktop"),
        QStringLiteral("settingcontent-ms"),
    };
    return suffixes;
}

// Executable formats and scripts recognised by their first bytes, whatever the name says.
bool hasProgramSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    static const QByteArray signatures[] = {
        QByteArrayLiteral("MZ"),               // Windows executable
        QByteArrayLiteral("\x7f" "ELF"),       // Linux executable
        QByteArrayLiteral("#!"),               // script
        QByteArrayLiteral("\xfe\xed\xfa\xce"), // Mach-O
        QByteArrayLiteral("\xfe\xed\xfa\xcf"),
        QByteArrayLiteral("\xce\xfa\xed\xfe"),
        QByteArrayLiteral("\xcf\xfa\xed\xfe"),
    };
    for (const QByteArray &signature : signatures) {
        if (head.startsWith(signature))
            return true;
    }
    return false;
}

} // namespace

void DownloadHandler::handleUnsupportedContent(QNetworkReply *reply, QObject *receiver)
{
    qDebug() << "unsupported content, downloading" << reply->url();
    auto *downloader = new HbFileDownloader(reply);

    const bool connected = receiver
        && QObject::connect(downloader, SIGNAL(finished(QString)), receiver, SLOT(slotDownloadFinished(QString)))
        && QObject::connect(downloader, SIGNAL(error()), receiver, SLOT(slotDownloadFailed()));
    if (connected) {
        // A pop-up page may be closed while its download runs; the download still ends properly.
        QObject::connect(receiver, &QObject::destroyed, downloader, [downloader] { handleHere(downloader); });
    } else {
        handleHere(downloader);
    }
    downloader->startDownload();
}

void DownloadHandler::downloadFinished(HbFileDownloader *downloader, const QString &file)
{
    qDebug() << "opening downloaded file" << file;
    if (isProgram(file))
        qDebug() << "downloaded file is a program, not opening it";
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    if (downloader)
        downloader->deleteLater();
}

void DownloadHandler::downloadFailed(HbFileDownloader *downloader)
{
    qDebug() << "download failed";
    if (!downloader)
        return;
    qWarning() << "failed to download" << downloader->targetPath();
    downloader->deleteLater();
}

bool DownloadHandler::isProgram(const QString &path)
{
    const QFileInfo info(path);
    // Windows ignores trailing dots and spaces: "setup.exe. " runs as "setup.exe".
    QString name = info.fileName();
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && programSuffixes().contains(name.mid(dot + 1).toLower()))
        return true;
    return info.isExecutable() || hasProgramSignature(path);
}

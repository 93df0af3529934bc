#include "browser/DownloadHandler.h"

#include "browser/HbFileDownloader.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

namespace {

void handleHere(HbFileDownloader *downloader)
{
    QObject::disconnect(downloader, &HbFileDownloader::finished, nullptr, nullptr);
    QObject::disconnect(downloader, &HbFileDownloader::error, nullptr, nullptr);
    QObject::connect(downloader, &HbFileDownloader::finished, downloader,
                     [downloader](const QString &file) { DownloadHandler::downloadFinished(downloader, file); });
    QObject::connect(downloader, &HbFileDownloader::error, downloader,
                     [downloader] { DownloadHandler::downloadFailed(downloader); });
}

// Running downloads per server (scheme, host and port), the unit the network side
// keeps its connections by.
QHash<QString, int> &runningDownloads()
{
    static QHash<QString, int> running;
    return running;
}

QString serverOf(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(-1));
}

// One notice per window, or one without a window; later failures are added to it.
void showFailureNotice(QWidget *window, const QString &line)
{
    static QPointer<QMessageBox> withoutWindow;
    QMessageBox *notice = window ? window->findChild<QMessageBox *>(QStringLiteral("downloadFailureNotice"),
                                                                     Qt::FindDirectChildrenOnly)
                                 : withoutWindow.data();
    if (!notice) {
        notice = new QMessageBox(QMessageBox::Warning, QObject::tr("Download failed"), QString(), QMessageBox::Ok, window);
        notice->setObjectName(QStringLiteral("downloadFailureNotice"));
        notice->setWindowModality(Qt::NonModal);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        if (!window)
            withoutWindow = notice;
    }
    QStringList lines = notice->text().isEmpty() ? QStringList() : notice->text().split(QLatin1Char('\n'));
    lines.append(line);
    const int keep = 10; // a page failing many downloads must not grow the notice without end
    if (lines.size() > keep)
        lines = lines.mid(lines.size() - keep);
    notice->setText(lines.join(QLatin1Char('\n')));
    notice->show();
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
        QStringLiteral("settingcontent-ms"), QStringLiteral("website"), QStringLiteral("library-ms"),
        QStringLiteral("search-ms"), QStringLiteral("searchconnector-ms"), QStringLiteral("appinstaller"),
        // disk images, which the system mounts with their programs and shortcuts
        QStringLiteral("iso"), QStringLiteral("img"), QStringLiteral("vhd"), QStringLiteral("vhdx"),
        QStringLiteral("udf"), QStringLiteral("wim"),
        // themes, troubleshooting packs and sandbox set-ups that carry or start programs
        QStringLiteral("theme"), QStringLiteral("themepack"), QStringLiteral("deskthemepack"),
        QStringLiteral("diagcab"), QStringLiteral("diagcfg"), QStringLiteral("diagpkg"), QStringLiteral("wsb"),
        QStringLiteral("cab"), QStringLiteral("hlp"), QStringLiteral("ins"), QStringLiteral("isp"),
        QStringLiteral("job"), QStringLiteral("pcd"), QStringLiteral("prf"), QStringLiteral("shb"),
        QStringLiteral("shs"), QStringLiteral("xnk"), QStringLiteral("vsmacros"), QStringLiteral("vsw"),
        QStringLiteral("msh"), QStringLiteral("msh1"), QStringLiteral("msh2"), QStringLiteral("mshxml"),
        QStringLiteral("msh1xml"), QStringLiteral("msh2xml"), QStringLiteral("ps2"), QStringLiteral("ps2xml"),
        QStringLiteral("psc2"),
        // office add-ins and databases that run their code when opened
        QStringLiteral("xll"), QStringLiteral("xla"), QStringLiteral("xlam"), QStringLiteral("ppa"),
        QStringLiteral("ppam"), QStringLiteral("ade"), QStringLiteral("adp"), QStringLiteral("mad"),
        QStringLiteral("maf"), QStringLiteral("mag"), QStringLiteral("mam"), QStringLiteral("maq"),
        QStringLiteral("mar"), QStringLiteral("mas"), QStringLiteral("mat"), QStringLiteral("mav"),
        QStringLiteral("maw"), QStringLiteral("mda"), QStringLiteral("mdb"), QStringLiteral("mde"),
        QStringLiteral("mdt"), QStringLiteral("mdw"), QStringLiteral("mdz"), QStringLiteral("accda"),
        QStringLiteral("accde"), QStringLiteral("accdr"),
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

void DownloadHandler::handleUnsupportedContent(QNetworkReply *reply, QObject *receiver, QWidget *window)
{
    qDebug() << "unsupported content, downloading" << reply->url();
    const QString server = serverOf(reply->url());
    if (runningDownloads().value(server) >= maxDownloadsPerServer) {
        qWarning() << "too many downloads from" << server << "at once, dropping" << reply->url().toString();
        reply->abort();
        reply->deleteLater();
        showFailureNotice(window, QObject::tr("Too many downloads from %1 at once: wait until one has finished, then try again.")
                                      .arg(reply->url().host()));
        return;
    }
    auto *downloader = new HbFileDownloader(reply);
    ++runningDownloads()[server];
    QObject::connect(downloader, &QObject::destroyed, [server] {
        if (--runningDownloads()[server] <= 0)
            runningDownloads().remove(server);
    });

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

void DownloadHandler::downloadFailed(HbFileDownloader *downloader, QWidget *window)
{
    qDebug() << "download failed";
    if (!downloader)
        return;
    qWarning() << "failed to download" << downloader->targetPath();
    showFailureNotice(window, QObject::tr("The download of \"%1\" failed: %2.")
                                  .arg(QFileInfo(downloader->targetPath()).fileName(), downloader->errorString()));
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

/*
 * Requests enter through open(), which calls QDesktopServices; for a scheme that install() has
 * claimed, this leads to openUrl() on the one shared object. openUrl() starts the opener and
 * returns, and the outcome comes later as a signal of that process. Failures end in tellFailure(),
 * which adds a line to a notice bar. The view to tell travels in requester, which is set for the
 * length of one open() call and copied into the process callbacks.
 */
#include "browser/SystemOpener.h"

#include "browser/HbNoticeBar.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QWidget>

namespace {
// The freedesktop opener: 0 when it handed the address on, else 1 (usage), 2 (no such
// file), 3 (no tool for the type) or 4 (the tool failed).
const char opener[] = "xdg-open";
} // namespace

SystemOpener::SystemOpener(QObject *parent)
    : QObject(parent)
{
}

SystemOpener *SystemOpener::instance()
{
    // The first call creates the object, so the application object must exist by then to become
    // its parent.
    static auto *theOpener = new SystemOpener(QCoreApplication::instance());
    return theOpener;
}

QStringList SystemOpener::handledSchemes()
{
    return { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file") };
}

void SystemOpener::install(const QStringList &schemes)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The method is looked up by its name at run time: openUrl must stay a slot taking one QUrl,
    // or this still compiles and fails when an address is opened.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, instance(), "openUrl");
#else
    Q_UNUSED(schemes)
#endif
}

void SystemOpener::uninstall(const QStringList &schemes)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
#else
    Q_UNUSED(schemes)
#endif
}

bool SystemOpener::open(const QUrl &url, QWidget *view)
{
    SystemOpener *self = instance();
    // The handler runs inside QDesktopServices::openUrl(), so requester matters just for that
    // call. The former value is put back, not null, so that a nested open() leaves the outer call
    // its view.
    const QPointer<QWidget> before = self->requester;
    self->requester = view;
    // Where openUrl() is the handler, true means that it was called, not that anything opened.
    const bool started = QDesktopServices::openUrl(url);
    self->requester = before;
    return started;
}

void SystemOpener::openUrl(const QUrl &url)
{
    // Copied because open() resets requester before the process reports; the guarded pointer
    // becomes null if the view is deleted meanwhile.
    const QPointer<QWidget> view = requester;
    // A browser the opener starts may outlive this program: the process is not ended with it
    // (it has no parent and is deleted once it has ended).
    auto *process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // A local file goes out as a plain path (/tmp/a b.pdf), any other address percent-encoded (a
    // space as %20).
    const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    // An opener that never started sends no finished signal, so it is told here. A crash sends
    // both signals and is left to the finished handler, or the user would get two lines.
    connect(process, &QProcess::errorOccurred, this, [process, url, view](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qWarning() << "no opener on this system for" << url.toString() << process->errorString();
        process->deleteLater();
        tellFailure(url, view);
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [process, url, view](int exitCode, QProcess::ExitStatus status) {
            const QByteArray said = process->readAllStandardError().trimmed();
            process->deleteLater();
            if (status == QProcess::NormalExit && exitCode == 0)
                return;
            qWarning() << "the system could not open" << url.toString() << "opener ended with" << exitCode
                       << said.left(500);
            tellFailure(url, view);
        });
    qDebug() << "handing to the system" << url.toString();
    process->start(QString::fromLatin1(opener), { argument });
}

QString SystemOpener::cannotOpen(const QUrl &url)
{
    const QString what = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toDisplayString();
    return tr("The system could not open %1.").arg(what);
}

void SystemOpener::tellFailure(const QUrl &url, QWidget *view)
{
    HbNoticeBar *bar = HbNoticeBar::of(view);
    const QFileInfo file(url.toLocalFile());
    // A missing file also counts as a file here. If opening /docs/a.pdf fails, the line offers
    // /docs; if that fails too and is a directory, the next line offers Copy path instead.
    if (url.isLocalFile() && !file.isDir()) {
        const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
        QPointer<QWidget> where = view;
        bar->addProblem(cannotOpen(url), { { tr("Show folder"), [folder, where] {
                                                if (!open(folder, where))
                                                    tellFailure(folder, where);
                                            } } });
        return;
    }
    const QString address = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    bar->addProblem(cannotOpen(url), { { url.isLocalFile() ? tr("Copy path") : tr("Copy address"), [address] {
                                            QGuiApplication::clipboard()->setText(address);
                                        } } });
}

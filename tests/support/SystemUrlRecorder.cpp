/*
 * Registers itself for each scheme with QDesktopServices, whose handler table is shared by the
 * whole process, and stores every URL it receives before signalling it.
 */
#include "support/SystemUrlRecorder.h"

#include <QDesktopServices>

SystemUrlRecorder::SystemUrlRecorder(const QStringList &schemes, QObject *parent)
    : QObject(parent)
    , schemes(schemes)
{
    // The handler is looked up by this name at run time, so openUrl must stay a slot taking a
    // QUrl.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

SystemUrlRecorder::~SystemUrlRecorder()
{
    for (const QString &scheme : qAsConst(schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

QStringList SystemUrlRecorder::defaultSchemes()
{
    return {QStringLiteral("http"),  QStringLiteral("https"), QStringLiteral("mailto"),
            QStringLiteral("file"),  QStringLiteral("ftp"),   QStringLiteral("data"),
            QStringLiteral("about"), QStringLiteral("javascript"), QStringLiteral("tessaro"),
            QStringLiteral("x-custom")};
}

void SystemUrlRecorder::openUrl(const QUrl &url)
{
    opened.append(url);
    emit urlOpened(url);
}

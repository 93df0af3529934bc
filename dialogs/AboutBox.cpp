/*
 * Shows the about box from the brand's text and the startup configuration, and opens a licences
 * window if the user asks for it. exec() blocks until the box is closed and needs a live
 * ClientContext; the other functions only build its texts.
 */
#include "dialogs/AboutBox.h"

#include "core/BrandProfile.h"
#include "core/BuildInfo.h"
#include "core/ClientContext.h"
#include "dialogs/LicensesWindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtWebKit/qtwebkitversion.h>
#include <QtWebKit/qwebkitglobal.h>

void AboutBox::exec()
{
    QMessageBox box(QMessageBox::Information,
                    tr("About ") + BrandProfile::displayName,
                    filledText(BrandProfile::aboutText, ClientContext::current()->startupConfig().buildInfo),
                    QMessageBox::Ok | QMessageBox::Close);
    box.setInformativeText(
        versionText(ClientContext::current()->startupConfig().version) + QLatin1Char('\n') + engineText());
    // The standard Ok button is relabelled, so the result Ok below means "show the licences"; any
    // other result just ends the call.
    box.button(QMessageBox::Ok)->setText(tr("Licenses"));
    if (box.exec() != QMessageBox::Ok)
        return;
    // Lives on its own, independent of the main window and of other licences windows.
    auto *window = new LicensesWindow;
    window->show();
}

QString AboutBox::filledText(const QString &aboutText, const BuildInfo &buildInfo)
{
    QString text = aboutText;
    text.replace(QLatin1String("$BUILDHASH"), buildInfo.hash, Qt::CaseSensitive);
    text.replace(QLatin1String("$BUILDDATETIME"), buildInfo.dateText, Qt::CaseSensitive);
    return text;
}

QString AboutBox::versionText(const QString &version)
{
    return tr("Version %1").arg(version);
}

QString AboutBox::engineText()
{
    // The first number is fixed when the client is compiled, the second is asked from the library
    // at run time.
    return tr("Web engine: QtWebKit %1 (WebKit %2)").arg(QStringLiteral(QTWEBKIT_VERSION_STR), qWebKitVersion());
}

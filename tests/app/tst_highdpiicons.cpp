#include "core/BrandProfile.h"
#include "browser/HbMainWindow.h"
#include "checks/HbCheckEntry.h"
#include "dialogs/HbCheckListItem.h"
#include "dialogs/HbSettingsDialog.h"
#include "dialogs/LicensesWindow.h"
#include "support/GuiTestMain.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QWebPage>
#include <QWebView>

// The whole test runs on a screen scaled by two, as on a high-DPI display.
namespace {
const bool scaledScreen = qputenv("QT_SCALE_FACTOR", "2");

QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(QSize(32, 32)).toImage();
}

// An icon is sharp at this scale when it yields a pixmap with the screen's pixel density at
// its full size; a small bitmap would come back smaller and be blown up when drawn.
bool sharpAt(const QIcon &icon, const QSize &logicalSize, QString *why)
{
    const QPixmap pixmap = icon.pixmap(logicalSize);
    const QSize wanted = logicalSize * 2;
    if (pixmap.size() == wanted && qFuzzyCompare(pixmap.devicePixelRatio(), 2.0))
        return true;
    *why = QStringLiteral("%1x%2 pixels at ratio %3 instead of %4x%5 at 2")
               .arg(pixmap.width()).arg(pixmap.height()).arg(pixmap.devicePixelRatio())
               .arg(wanted.width()).arg(wanted.height());
    return false;
}
} // namespace

// A main window whose start page has finished loading (or failed): a window destroyed in the
// middle of its first load would still receive the page's load-finished signal.
struct SettledMainWindow {
    HbMainWindow window;
    bool settled = false;
    SettledMainWindow()
    {
        QWebView *view = window.findChild<QWebView *>();
        QSignalSpy finished(view->page(), &QWebPage::loadFinished);
        settled = finished.count() > 0 || finished.wait(30000);
    }
};

class TestHighDpiIcons : public QObject
{
    Q_OBJECT

private slots:
    void screenIsScaled();
    void mainWindowIconsAreSharp();
    void settingsDialogIconsAreSharp();
    void checkStateIconsAreSharp();
    void everyWindowCarriesTheBrandIcon();
    void iconsNeedNoSvgEngine();
};

void TestHighDpiIcons::screenIsScaled()
{
    QVERIFY(scaledScreen);
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpiIcons::mainWindowIconsAreSharp()
{
    SettledMainWindow settled;
    QVERIFY(settled.settled);
    HbMainWindow &window = settled.window;
    auto *toolBar = window.findChild<QToolBar *>(QStringLiteral("toolBar"));
    QVERIFY(toolBar);
    QList<QAction *> actions = toolBar->actions();
    for (QMenu *menu : window.menuBar()->findChildren<QMenu *>())
        actions += menu->actions();

    int withIcon = 0;
    for (QAction *action : actions) {
        if (action->icon().isNull())
            continue;
        ++withIcon;
        QString why;
        QVERIFY2(sharpAt(action->icon(), toolBar->iconSize(), &why), qPrintable(action->text() + ": " + why));
    }
    // Tool bar: home, back, forward, reload, stop, go, help, search, settings; File menu: Tessaro 1.0,
    // Settings; Help menu: Help.
    QCOMPARE(withIcon, 12);
}

void TestHighDpiIcons::settingsDialogIconsAreSharp()
{
    HbSettingsDialog dialog(nullptr);
    const int iconSize = dialog.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &dialog);
    for (const char *name : {"clientLabel", "serverLabel"}) {
        auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label, name);
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QCOMPARE(pixmap.size(), QSize(iconSize, iconSize) * 2);
    }
    for (const char *name : {"recheckButton", "detailsButton"}) {
        auto *button = dialog.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QString why;
        QVERIFY2(sharpAt(button->icon(), button->iconSize(), &why), qPrintable(QLatin1String(name) + ": " + why));
    }
}

namespace {
class FixedStateEntry : public HbCheckEntry
{
public:
    explicit FixedStateEntry(State state)
        : HbCheckEntry(QStringLiteral("host"))
    {
        setState(state);
    }
    QString label() const override { return QStringLiteral("host"); }
    QString failureHint() const override { return QStringLiteral("hint"); }

protected:
    void doCheck() override {}
};
} // namespace

void TestHighDpiIcons::checkStateIconsAreSharp()
{
    for (HbCheckEntry::State state : {HbCheckEntry::Unknown, HbCheckEntry::Checking, HbCheckEntry::Succeeded,
                                      HbCheckEntry::Failed}) {
        FixedStateEntry entry(state);
        HbCheckListItem item(&entry, nullptr);
        const QIcon icon = item.data(Qt::DecorationRole).value<QIcon>();
        QString why;
        QVERIFY2(sharpAt(icon, QSize(16, 16), &why), qPrintable(QString::number(state) + ": " + why));
    }
}

void TestHighDpiIcons::everyWindowCarriesTheBrandIcon()
{
    const QImage brand = imageOf(QIcon(BrandProfile::appIconResource));
    QVERIFY(!brand.isNull());
    QCOMPARE(imageOf(QApplication::windowIcon()), brand);

    SettledMainWindow settled;
    QVERIFY(settled.settled);
    HbMainWindow &window = settled.window;
    QCOMPARE(imageOf(window.windowIcon()), brand);
    HbSettingsDialog dialog(&window);
    QCOMPARE(imageOf(dialog.windowIcon()), brand);
    HbSettingsDialog parentless(nullptr);
    QCOMPARE(imageOf(parentless.windowIcon()), brand);
    LicensesWindow licenses;
    QCOMPARE(imageOf(licenses.windowIcon()), brand);
}

// The icons are bitmaps: a window that still asked for a vector picture would load the SVG icon
// engine (and Qt SVG with it), which costs the start-up a good part of its time.
void TestHighDpiIcons::iconsNeedNoSvgEngine()
{
    {
        SettledMainWindow settled;
        QVERIFY(settled.settled);
        auto *toolBar = settled.window.findChild<QToolBar *>(QStringLiteral("toolBar"));
        QVERIFY(toolBar);
        for (QAction *action : settled.window.findChildren<QAction *>())
            action->icon().pixmap(toolBar->iconSize());
        HbSettingsDialog dialog(&settled.window);
        auto *details = dialog.findChild<QPushButton *>(QStringLiteral("detailsButton"));
        QVERIFY(details);
        details->click();
        details->click();
        for (HbCheckEntry::State state : {HbCheckEntry::Unknown, HbCheckEntry::Checking, HbCheckEntry::Succeeded,
                                          HbCheckEntry::Failed}) {
            FixedStateEntry entry(state);
            HbCheckListItem(&entry, nullptr).data(Qt::DecorationRole).value<QIcon>().pixmap(16);
        }
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        QSKIP("no /proc/self/maps to list the loaded libraries");
    const QByteArray loaded = maps.readAll();
    QVERIFY(loaded.contains("libQt5Gui"));
    QVERIFY2(!loaded.contains("libqsvgicon"), "the SVG icon engine was loaded");
}

HB_TEST_GUI_MAIN(TestHighDpiIcons)
#include "tst_highdpiicons.moc"

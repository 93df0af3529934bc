/*
 * Lets the user edit session settings and runs a connection test beside them. The constructor
 * fills the choice lists from JSON resources, builds one check entry per host and port, selects
 * the stored values and starts the test at once. Edits stay in the widgets, and forgotten folder
 * shares in a list, until accept() writes them to the settings store; closing any other way drops
 * them. During a test, the checker's start and finish signals and a 30 ms timer read the entries'
 * states to drive the progress bar, the status text and the details list.
 */
#include "dialogs/HbSettingsDialog.h"

#include "checks/HbChecker.h"
#include "checks/HbHostCheckEntry.h"
#include "checks/HbProcessCheckEntry.h"
#include "core/BrandProfile.h"
#include "core/ClientContext.h"
#include "dialogs/HbCheckListItem.h"
#include "dialogs/JsonList.h"
#include "platform/Platform.h"
#include "sessions/Clipboard.h"
#include "sessions/FolderShare.h"
#include "sessions/SessionProgram.h"
#include "sessions/SessionSettings.h"
#include "ui_HbSettingsDialog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethod>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

// Platforms without an input context report the C locale: the system's is the next best guess.
QLocale inputLocale()
{
    const QLocale locale = QGuiApplication::inputMethod()->locale();
    return locale.language() == QLocale::C ? QLocale::system() : locale;
}

// Compares whole variants, so a resolution or keyboard item matches only if its complete JSON map
// equals the stored one. The first match wins. With no match, as for the invalid variant read when
// nothing was stored, the current item stays, and so the default picked by JsonList::fill()
// survives.
void selectStoredValue(QComboBox *combo, const QVariant &stored)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i) == stored) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

} // namespace

HbSettingsDialog::HbSettingsDialog(QWidget *parent)
    : HbSettingsDialog(parent, BrandProfile::networkCheckResource)
{
}

// The order matters: the lists must be filled before loadSettings() can select stored items in
// them, the checker must exist before hosts are added to it, and setUpConnectionTest() comes last
// because it lists the checker's entries and starts the check.
HbSettingsDialog::HbSettingsDialog(QWidget *parent, const QString &networkCheckResource)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui = new Ui::SettingsDialog;
    checker = new HbChecker(this);
    ui->setupUi(this);

    loadResolutions();
    loadNetworkCheckHosts(networkCheckResource);
    loadKeyboardLayouts();
    loadSettings();
    setUpConnectionTest();
}

HbSettingsDialog::~HbSettingsDialog()
{
    // Deleted by hand although the dialog is its parent, so that it can no longer signal slots
    // that use ui once ui is gone. The widgets are children of the dialog and outlive this body;
    // only the struct of pointers to them is freed here.
    delete checker;
    checker = nullptr;
    delete ui;
}

void HbSettingsDialog::loadResolutions()
{
    const bool read = JsonList::fill(ui->resolutionComboBox, QStringLiteral(":/Configuration/resolutions.json"),
                                     QStringLiteral("resolutions"), [](const QJsonObject &entry) {
                                         const QJsonValue label = entry.value(QStringLiteral("label"));
                                         // fill() adds a null label to entries that lack one, so
                                         // isNull() means "no label" and the text comes from the
                                         // size: width 1920 and height 1080 give "1920 x 1080". An
                                         // absent key would be undefined, which isNull() does not
                                         // catch.
                                         if (!label.isNull())
                                             return label.toString();
                                         return QString::number(entry.value(QStringLiteral("width")).toInt())
                                             + QStringLiteral(" x ")
                                             + QString::number(entry.value(QStringLiteral("height")).toInt());
                                     });
    if (!read)
        qWarning() << "unable to read resolutions";
}

void HbSettingsDialog::loadKeyboardLayouts()
{
    const bool read = JsonList::fill(ui->keyboardComboBox, QStringLiteral(":/Configuration/keyboardlayouts.json"),
                                     QStringLiteral("layouts"), [](const QJsonObject &entry) {
                                         return entry.value(QStringLiteral("label")).toString();
                                     });
    if (!read)
        qWarning() << "unable to read keyboard layouts";
}

void HbSettingsDialog::loadSettings()
{
    QSettings *settings = ClientContext::current()->settingsStore();
    using namespace SessionSettings;
    const QVariant resolution = settings->value(resolutionKey);
    const QVariant accommodate = settings->value(accommodateResolutionKey, defaultAccommodateResolution);
    const QVariant keyboardLayout = settings->value(keyboardLayoutKey);
    const QVariant fontSize = settings->value(fontSizeKey, defaultFontSize);
    const QVariant columns = settings->value(columnsKey, defaultColumns);
    const QVariant rows = settings->value(rowsKey, defaultRows);

    ui->accommodateResolutionCheckBox->setChecked(accommodate.toBool());
    // Read as unsigned and handed to the spin box as int: a value that does not convert (0)
    // or a negative one (wrapped around) shows the minimum, anything too large the maximum.
    const auto spinValue = [](const QVariant &value) { return static_cast<int>(value.toUInt()); };
    ui->fontSizeSpinBox->setValue(spinValue(fontSize));
    ui->columnsSpinBox->setValue(spinValue(columns));
    ui->rowsSpinBox->setValue(spinValue(rows));

    selectStoredValue(ui->resolutionComboBox, resolution);
    selectStoredValue(ui->keyboardComboBox, keyboardLayout);
    loadRemoteDesktopSettings();
}

void HbSettingsDialog::loadRemoteDesktopSettings()
{
    QSettings *settings = ClientContext::current()->settingsStore();
    ui->clipboardComboBox->addItem(QStringLiteral("Both ways"), QString(Clipboard::both));
    ui->clipboardComboBox->addItem(QStringLiteral("Only to the remote desktop"), QString(Clipboard::toRemote));
    ui->clipboardComboBox->addItem(QStringLiteral("Off"), QString(Clipboard::none));
    selectStoredValue(ui->clipboardComboBox, Clipboard::userChoice(settings->value(Clipboard::settingKey).toString()));

    const auto remembered = FolderShare::remembered(*settings);
    for (auto it = remembered.cbegin(); it != remembered.cend(); ++it) {
        QString folder = it->folder;
        // The slash keeps sibling folders from matching: with the home /home/user, /home/user/lab
        // becomes ~/lab, while /home/user2/lab stays whole. So does the home folder itself, which
        // has no slash after it.
        if (folder.startsWith(QDir::homePath() + QLatin1Char('/')))
            folder = QStringLiteral("~") + folder.mid(QDir::homePath().size());
        const QString what = !it->share
            ? QStringLiteral("nothing shared")
            : folder + (it->writable ? QStringLiteral(" (read and write)") : QStringLiteral(" (read only)"));
        auto *item = new QListWidgetItem(it.key() + QStringLiteral(": ") + what, ui->sharesListWidget);
        // The server key is kept apart from the visible text, which also holds the folder. The
        // "none" line below has no such data, which lets slotForgetShareButtonClicked() tell it
        // from a real entry.
        item->setData(Qt::UserRole, it.key());
    }
    if (remembered.isEmpty())
        ui->sharesListWidget->addItem(QStringLiteral("none"));
    ui->sharesListWidget->setEnabled(!remembered.isEmpty());
    ui->forgetShareButton->setEnabled(!remembered.isEmpty());
    ui->sharesListWidget->setCurrentRow(0);
    connect(ui->forgetShareButton, &QPushButton::clicked, this, &HbSettingsDialog::slotForgetShareButtonClicked);
}

void HbSettingsDialog::slotForgetShareButtonClicked()
{
    QListWidgetItem *item = ui->sharesListWidget->currentItem();
    if (!item || item->data(Qt::UserRole).toString().isEmpty())
        return;
    // Only notes the server and drops its line; the stored answer goes when accept() runs, so
    // cancelling keeps it.
    forgottenShares << item->data(Qt::UserRole).toString();
    delete item;
    ui->forgetShareButton->setEnabled(ui->sharesListWidget->count() > 0);
}

// Only changes the selection in the keyboard list; accept() stores it. An id of 0 leads to the
// locale instead. An id that no entry lists does not fall back to the locale and leaves the
// selection as it was.
void HbSettingsDialog::autodetectDefaultSettings()
{
    const unsigned int languageId = platform::keyboardLanguageId();
    if (languageId != 0)
        selectKeyboardByLanguageId(languageId);
    else
        selectKeyboardByLocale(inputLocale());
}

bool HbSettingsDialog::selectKeyboardByLanguageId(unsigned int languageId)
{
    qDebug() << "autodetected keyboardlayout" << languageId;
    for (int i = 0; i < ui->keyboardComboBox->count(); ++i) {
        const QVariantMap entry = ui->keyboardComboBox->itemData(i).toMap();
        const QVariantList ids = entry.value(QStringLiteral("win32-id")).toList();
        const bool listed = std::any_of(ids.cbegin(), ids.cend(), [languageId](const QVariant &id) {
            // JsonList::toVariant() keeps numbers as doubles, so the comparison is made in double,
            // which holds every 32-bit id exactly. An entry listing 1031 and 3079 would be matched
            // by either.
            return id.toDouble() == static_cast<double>(languageId);
        });
        if (listed) {
            qDebug() << "using autodetected language" << entry.value(QStringLiteral("label")).toString();
            ui->keyboardComboBox->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

bool HbSettingsDialog::selectKeyboardByLocale(const QLocale &locale)
{
    // "de_CH" selects the entry "de-ch", else the entry "de".
    const QString name = locale.name().toLower();
    qDebug() << "autodetected keyboard locale" << name;
    const QStringList candidates = {QString(name).replace(QLatin1Char('_'), QLatin1Char('-')),
                                    name.section(QLatin1Char('_'), 0, 0)};
    // Candidates form the outer loop so that a region match beats a language match anywhere in the
    // list: for "de_ch", an entry "de-ch" wins even if "de" stands before it.
    for (const QString &candidate : candidates) {
        for (int i = 0; i < ui->keyboardComboBox->count(); ++i) {
            const QVariantMap entry = ui->keyboardComboBox->itemData(i).toMap();
            if (entry.value(QStringLiteral("locale")).toString().toLower() != candidate)
                continue;
            qDebug() << "using autodetected language" << entry.value(QStringLiteral("label")).toString();
            ui->keyboardComboBox->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void HbSettingsDialog::accept()
{
    QSettings *settings = ClientContext::current()->settingsStore();
    using namespace SessionSettings;
    // currentData() is the item's whole map, the same value selectStoredValue() looks for when the
    // dialog next opens.
    settings->setValue(resolutionKey, ui->resolutionComboBox->currentData());
    settings->setValue(accommodateResolutionKey, ui->accommodateResolutionCheckBox->isChecked());
    settings->setValue(keyboardLayoutKey, ui->keyboardComboBox->currentData());
    settings->setValue(columnsKey, ui->columnsSpinBox->value());
    settings->setValue(rowsKey, ui->rowsSpinBox->value());
    settings->setValue(fontSizeKey, ui->fontSizeSpinBox->value());
    settings->setValue(Clipboard::settingKey, ui->clipboardComboBox->currentData());
    for (const QString &server : qAsConst(forgottenShares))
        FolderShare::forget(*settings, server);
    QDialog::accept();
}

// Must run before setUpConnectionTest(), which reads the entries once to build the details list. A
// resource that cannot be opened or is not a JSON object adds no entries.
void HbSettingsDialog::loadNetworkCheckHosts(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "unable to read network check hosts";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return;

    const QJsonArray hosts = document.object().value(QStringLiteral("hosts")).toArray();
    for (const QJsonValue &value : hosts) {
        const QJsonObject object = value.toObject();
        const QString host = object.value(QStringLiteral("host")).toString();
        const QJsonArray ports = object.value(QStringLiteral("ports")).toArray();
        const QString type = object.value(QStringLiteral("type")).toString();
        // One entry per port: ports 22 and 443 give two entries, named "host:22" and "host:443",
        // with " (ssh)" appended for the ssh type. A host without a port array gives none, and a
        // port that is not a number is read as 0.
        for (const QJsonValue &portValue : ports) {
            const int port = portValue.toInt();
            HbCheckEntry *entry = nullptr;
            if (type == QLatin1String("ssh"))
                entry = createSshCheckEntry(host, port);
            else
                entry = new HbHostCheckEntry(host + QLatin1Char(':') + QString::number(port), host, port,
                                             tr("please check network settings"), this);
            checker->addEntry(entry);
        }
    }
}

// Tests the connection by running the session program itself with a test option, in the
// environment that SessionProgram supplies. Host h and port 22 give the argument
// --test-ssh-connection="h:22". The program path is quoted because it may contain spaces.
HbProcessCheckEntry *HbSettingsDialog::createSshCheckEntry(const QString &host, int port)
{
    const QString name = host + QLatin1Char(':') + QString::number(port) + QStringLiteral(" (ssh)");
    const QString commandLine = QLatin1Char('"') + SessionProgram::path() + QLatin1Char('"') + QLatin1Char(' ')
        + QStringLiteral(" --test-ssh-connection=\"") + host + QLatin1Char(':') + QString::number(port)
        + QLatin1Char('"');
    const QStringList environment = SessionProgram::environment().toStringList();
    return new HbProcessCheckEntry(name, commandLine, environment, name, tr("please contact the support"), this);
}

void HbSettingsDialog::setUpConnectionTest()
{
    // At the style's icon size, taken from the picture at twice the size on screens scaled by two.
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    ui->clientLabel->setPixmap(QIcon(QStringLiteral(":/Images/images/computer.png")).pixmap(iconSize));
    ui->serverLabel->setPixmap(QIcon(QStringLiteral(":/Images/images/server.png")).pixmap(iconSize));
    // Hidden before sizeHint() is taken, so collapsedSize is the size without the list;
    // hideDetails() returns to it.
    ui->connectionTestListWidget->hide();
    collapsedSize = sizeHint();
    resize(collapsedSize);

    ui->recheckButton->setCursor(Qt::PointingHandCursor);
    ui->detailsButton->setCursor(Qt::PointingHandCursor);

    connect(ui->detailsButton, &QPushButton::clicked, this, &HbSettingsDialog::slotDetailsButtonClicked);
    connect(ui->recheckButton, &QPushButton::clicked, this, &HbSettingsDialog::slotPerformCheck);
    // Connected before performCheck() below, so that the first run's start signal reaches
    // slotCheckStarted(), which creates the timer.
    connect(checker, &HbChecker::checkStarted, this, &HbSettingsDialog::slotCheckStarted);
    connect(checker, &HbChecker::checkFinished, this, &HbSettingsDialog::slotCheckFinished);

    for (HbCheckEntry *entry : checker->entries())
        ui->connectionTestListWidget->addItem(new HbCheckListItem(entry, this));

    checker->performCheck();
}

void HbSettingsDialog::slotPerformCheck()
{
    checker->performCheck();
}

void HbSettingsDialog::slotCheckStarted()
{
    qDebug() << "check started";
    updateStatus();
    // Stays off until slotCheckFinished(), so the button cannot start a second run during this
    // one.
    ui->recheckButton->setEnabled(false);
    ui->connectionTestProgressBar->setValue(0);
    ui->connectionTestProgressBar->setMaximum(checker->entries().size());
    // One timer serves every run; a run started while the last one still animates
    // restarts the animation from 0.
    if (!checkTimer) {
        checkTimer = new QTimer(this);
        checkTimer->setInterval(30);
        connect(checkTimer, &QTimer::timeout, this, &HbSettingsDialog::slotCheckTimerTick);
    }
    checkTimer->start();
}

// Moves the bar toward the number of finished checks by one step per tick, so checks that end
// together still show as motion. With 3 entries and 2 done, the bar goes 0, 1, 2 and waits; once
// the third is done it goes to 3, and the next tick stops the timer.
void HbSettingsDialog::slotCheckTimerTick()
{
    const QList<HbCheckEntry *> &entries = checker->entries();
    const int finished = static_cast<int>(std::count_if(entries.cbegin(), entries.cend(), [](const HbCheckEntry *entry) {
        return entry->isDone();
    }));
    const bool anyFailed = std::any_of(entries.cbegin(), entries.cend(),
                                       [](const HbCheckEntry *entry) { return entry->state() == HbCheckEntry::Failed; });

    QProgressBar *bar = ui->connectionTestProgressBar;
    const QString style = anyFailed ? QStringLiteral("QProgressBar::chunk { background-color: red; margin: 2px; }")
                                    : QStringLiteral("QProgressBar::chunk { background-color: green; margin: 2px; }");
    // Setting a style sheet makes Qt restyle the widget, so it is set only when the colour
    // changes, not on every tick.
    if (bar->styleSheet() != style)
        bar->setStyleSheet(style);
    if (anyFailed)
        showDetails();

    const int value = bar->value();
    // The timer stops when the bar is full, not when the checks finish. The last branch covers a
    // bar level with the count, where nothing changes, or ahead of it, where it drops back.
    if (value < finished)
        bar->setValue(value + 1);
    else if (value == bar->maximum())
        checkTimer->stop();
    else
        bar->setValue(finished);
    updateStatus();
}

void HbSettingsDialog::slotCheckFinished()
{
    qDebug() << "check finished";
    updateStatus();
    ui->recheckButton->setEnabled(true);
}

// The first entry that is checking or failed decides, in list order: a failed entry before a
// checking one reads as failed, the reverse as checking. Without either, one unknown state is
// enough for "unknown.", and an empty list reads as succeeded.
void HbSettingsDialog::updateStatus()
{
    const QList<HbCheckEntry *> &entries = checker->entries();
    QString text;
    for (const HbCheckEntry *entry : entries) {
        if (entry->state() == HbCheckEntry::Checking) {
            text = tr("checking...");
            break;
        }
        if (entry->state() == HbCheckEntry::Failed) {
            text = tr("connection test failed.");
            break;
        }
    }
    if (text.isEmpty()) {
        const bool anyUnknown = std::any_of(entries.cbegin(), entries.cend(), [](const HbCheckEntry *entry) {
            return entry->state() == HbCheckEntry::Unknown;
        });
        text = anyUnknown ? tr("unknown.") : tr("connection test succeeded.");
    }
    ui->connectionTestStatus->setText(text);
}

void HbSettingsDialog::slotDetailsButtonClicked()
{
    if (ui->connectionTestListWidget->isHidden())
        showDetails();
    else
        hideDetails();
}

// Also called from the timer while an entry is in the failed state, so it must bear repeated
// calls. The size hint is taken after show(), so that it includes the list.
void HbSettingsDialog::showDetails()
{
    ui->detailsButton->setText(QStringLiteral("Hide details"));
    ui->detailsButton->setIcon(QIcon(QStringLiteral(":/Images/images/bullet_arrow_up.png")));
    ui->connectionTestListWidget->show();
    resize(sizeHint());
}

void HbSettingsDialog::hideDetails()
{
    ui->detailsButton->setText(QStringLiteral("Show details"));
    ui->detailsButton->setIcon(QIcon(QStringLiteral(":/Images/images/bullet_arrow_down.png")));
    ui->connectionTestListWidget->hide();
    resize(collapsedSize);
}

#include "dialogs/HbSettingsDialog.h"
#include "dialogs/JsonList.h"
#include "sessions/FolderShare.h"
#include "support/GuiTestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

namespace {

const QStringList sessionKeys
    = { "resolution", "accommodateResolution", "keyboardLayout", "columns", "rows", "fontSize", "clipboard" };

QVariantMap resolutionEntry(double width, double height, const QVariant &isDefault = QVariant())
{
    return {{"width", width}, {"height", height}, {"label", QVariant()}, {"default", isDefault}};
}

QVariantMap keyboardEntry(const QString &label, const QString &locale, const QString &layout,
                          const QVariantList &win32Ids, const QVariantList &macIds)
{
    return {{"label", label}, {"locale", locale},     {"layout", layout},
            {"win32-id", win32Ids}, {"mac-id", macIds}, {"default", QVariant()}};
}

const QVariantMap swissGerman = keyboardEntry("German (Switzerland)", "de-ch", "pc105/ch", {2055.0},
                                              {"com.apple.keylayout.SwissGerman"});

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formLooksAsDesigned();
    void freshDefaultsAreStoredExactly();
    void clipboardChoice_data();
    void clipboardChoice();
    void rememberedSharesAreListedAndForgottenOnOk();
    void storedMapsMatchByValue_data();
    void storedMapsMatchByValue();
    void storedNumbersAreClamped_data();
    void storedNumbersAreClamped();
    void cancelWritesNothing();
    void choicesSurviveTheNextOpening();
    void keyboardByLanguageId_data();
    void keyboardByLanguageId();
    void keyboardByLocale_data();
    void keyboardByLocale();
    void jsonListSelectsTheLastDefault();
    void jsonListOfUnreadableOrBrokenFiles();

private:
    // A dialog that tests no hosts, so these tests stay away from the network.
    HbSettingsDialog *newDialog();
    QSettings *settings() const { return TestClientContext::instance()->settings; }
    QString writeFile(const QString &name, const QByteArray &content);

    QTemporaryDir dir;
    QString noHosts;
    std::unique_ptr<HbSettingsDialog> dialog;
};

void TestSettingsDialog::initTestCase()
{
    QVERIFY(dir.isValid());
    noHosts = writeFile("nohosts.json", R"({ "hosts": [] })");
}

void TestSettingsDialog::init()
{
    dialog.reset();
    settings()->clear();
}

QString TestSettingsDialog::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

HbSettingsDialog *TestSettingsDialog::newDialog()
{
    dialog.reset(new HbSettingsDialog(nullptr, noHosts));
    return dialog.get();
}

void TestSettingsDialog::formLooksAsDesigned()
{
    HbSettingsDialog *d = newDialog();
    QCOMPARE(d->objectName(), QStringLiteral("SettingsDialog"));
    QCOMPARE(d->windowTitle(), QStringLiteral("Settings"));
    QVERIFY(d->isModal());
    QVERIFY(!d->isSizeGripEnabled());
    QVERIFY(!(d->windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(d->sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *resolutions = d->findChild<QComboBox *>("resolutionComboBox");
    auto *keyboards = d->findChild<QComboBox *>("keyboardComboBox");
    QCOMPARE(resolutions->count(), 17);
    QCOMPARE(resolutions->itemText(0), QStringLiteral("600 x 1200"));
    QCOMPARE(resolutions->itemText(16), QStringLiteral("1920 x 1200"));
    QCOMPARE(keyboards->count(), 33);
    QCOMPARE(keyboards->itemText(4), QStringLiteral("German (Switzerland)"));
    QCOMPARE(keyboards->itemData(4).toMap(), swissGerman);
    QCOMPARE(keyboards->itemText(32), QStringLiteral("Turkish"));

    auto *buttons = d->findChild<QDialogButtonBox *>("buttonBox");
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestSettingsDialog::freshDefaultsAreStoredExactly()
{
    HbSettingsDialog *d = newDialog();
    QCOMPARE(d->findChild<QComboBox *>("resolutionComboBox")->currentText(), QStringLiteral("1024 x 768"));
    QCOMPARE(d->findChild<QComboBox *>("keyboardComboBox")->currentText(), QStringLiteral("auto detect"));
    QVERIFY(d->findChild<QCheckBox *>("accommodateResolutionCheckBox")->isChecked());
    QCOMPARE(d->findChild<QSpinBox *>("columnsSpinBox")->value(), 80);
    QCOMPARE(d->findChild<QSpinBox *>("rowsSpinBox")->value(), 24);
    QCOMPARE(d->findChild<QSpinBox *>("fontSizeSpinBox")->value(), 14);
    QVERIFY(settings()->allKeys().isEmpty());

    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    settings()->sync();

    // Read back from the file, as the next session start does.
    QSettings stored(settings()->fileName(), QSettings::IniFormat);
    QCOMPARE(stored.allKeys().size(), sessionKeys.size());
    QCOMPARE(stored.value("resolution").toMap(), resolutionEntry(1024, 768, true));
    QCOMPARE(stored.value("keyboardLayout").toMap(), keyboardEntry("auto detect", "auto", "auto", {}, {}));
    QCOMPARE(stored.value("accommodateResolution"), QVariant(true));
    QCOMPARE(stored.value("columns"), QVariant(80));
    QCOMPARE(stored.value("rows"), QVariant(24));
    QCOMPARE(stored.value("fontSize"), QVariant(14));
    QCOMPARE(stored.value("clipboard"), QVariant("both"));
}

void TestSettingsDialog::clipboardChoice_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("written");

    QTest::addRow("fresh") << QVariant() << "Both ways" << 1 << "client";
    QTest::addRow("to the remote desktop") << QVariant("client") << "Only to the remote desktop" << 2 << "none";
    QTest::addRow("off") << QVariant("none") << "Off" << 0 << "both";
    QTest::addRow("a word the dialog never writes") << QVariant("server") << "Both ways" << 2 << "none";
}

void TestSettingsDialog::clipboardChoice()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    QFETCH(int, chosen);
    QFETCH(QString, written);

    if (stored.isValid())
        settings()->setValue("clipboard", stored);
    HbSettingsDialog *d = newDialog();
    auto *combo = d->findChild<QComboBox *>("clipboardComboBox");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentText(), shown);
    combo->setCurrentIndex(chosen);
    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(settings()->value("clipboard").toString(), written);
}

void TestSettingsDialog::rememberedSharesAreListedAndForgottenOnOk()
{
    FolderShare::remember(*settings(), "a.example.org:22", { true, "/home/u/lab-share", false });
    FolderShare::remember(*settings(), "b.example.org:2222", { true, "/home/u/work", true });
    FolderShare::remember(*settings(), "c.example.org:22", { false, QString(), false });

    HbSettingsDialog *d = newDialog();
    auto *list = d->findChild<QListWidget *>("sharesListWidget");
    auto *forget = d->findChild<QPushButton *>("forgetShareButton");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("a.example.org:22: /home/u/lab-share (read only)"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("b.example.org:2222: /home/u/work (read and write)"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("c.example.org:22: nothing shared"));
    list->setCurrentRow(1);
    forget->click();
    QCOMPARE(list->count(), 2);
    // Cancel forgets nothing.
    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(FolderShare::remembered(*settings()).size(), 3);

    d = newDialog();
    list = d->findChild<QListWidget *>("sharesListWidget");
    forget = d->findChild<QPushButton *>("forgetShareButton");
    list->setCurrentRow(1);
    forget->click();
    list->setCurrentRow(0);
    forget->click();
    QCOMPARE(list->count(), 1);
    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(FolderShare::remembered(*settings()).keys(), QStringList{ "c.example.org:22" });

    d = newDialog();
    list = d->findChild<QListWidget *>("sharesListWidget");
    list->setCurrentRow(0);
    d->findChild<QPushButton *>("forgetShareButton")->click();
    QVERIFY(!d->findChild<QPushButton *>("forgetShareButton")->isEnabled());
    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QVERIFY(FolderShare::remembered(*settings()).isEmpty());
    QVERIFY(!newDialog()->findChild<QListWidget *>("sharesListWidget")->isEnabled());
}

void TestSettingsDialog::storedMapsMatchByValue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");

    QVariantMap integers = resolutionEntry(1280, 1024);
    integers["width"] = 1280;
    integers["height"] = 1024;
    QVariantMap withoutLabel = resolutionEntry(1280, 1024);
    withoutLabel.remove("label");
    QVariantMap emptyLabel = resolutionEntry(1280, 1024);
    emptyLabel["label"] = QString();
    QVariantMap defaultFalse = resolutionEntry(1280, 1024, false);
    QVariantMap integerIds = swissGerman;
    integerIds["win32-id"] = QVariantList({2055});
    QVariantMap keyboardWithoutDefault = swissGerman;
    keyboardWithoutDefault.remove("default");

    QTest::addRow("resolution as read from the list") << "resolution" << QVariant(resolutionEntry(1280, 1024))
                                                      << "1280 x 1024";
    QTest::addRow("resolution with integer sizes") << "resolution" << QVariant(integers) << "1280 x 1024";
    QTest::addRow("resolution without the null label") << "resolution" << QVariant(withoutLabel) << "1024 x 768";
    QTest::addRow("resolution with an empty label") << "resolution" << QVariant(emptyLabel) << "1024 x 768";
    QTest::addRow("resolution with default false") << "resolution" << QVariant(defaultFalse) << "1024 x 768";
    QTest::addRow("resolution not in the list") << "resolution" << QVariant(resolutionEntry(1281, 1024))
                                                << "1024 x 768";
    QTest::addRow("resolution as text") << "resolution" << QVariant("1280 x 1024") << "1024 x 768";
    QTest::addRow("keyboard as read from the list") << "keyboardLayout" << QVariant(swissGerman)
                                                    << "German (Switzerland)";
    QTest::addRow("keyboard with integer ids") << "keyboardLayout" << QVariant(integerIds) << "German (Switzerland)";
    QTest::addRow("keyboard without the null default") << "keyboardLayout" << QVariant(keyboardWithoutDefault)
                                                       << "auto detect";
}

void TestSettingsDialog::storedMapsMatchByValue()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);

    settings()->setValue(key, stored);
    settings()->sync();
    // Through the file and back, as a value stored by an earlier run.
    settings()->setValue(key, QSettings(settings()->fileName(), QSettings::IniFormat).value(key));

    HbSettingsDialog *d = newDialog();
    const QString list = key == "resolution" ? "resolutionComboBox" : "keyboardComboBox";
    QCOMPARE(d->findChild<QComboBox *>(list)->currentText(), shown);
}

void TestSettingsDialog::storedNumbersAreClamped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("spinBox");
    QTest::addColumn<int>("shown");

    QTest::addRow("font size above the range") << "fontSize" << QVariant(100) << "fontSizeSpinBox" << 80;
    QTest::addRow("font size below the range") << "fontSize" << QVariant(1) << "fontSizeSpinBox" << 2;
    QTest::addRow("negative font size") << "fontSize" << QVariant(-5) << "fontSizeSpinBox" << 2;
    QTest::addRow("columns not a number") << "columns" << QVariant("wide") << "columnsSpinBox" << 20;
    QTest::addRow("columns as text number") << "columns" << QVariant("132") << "columnsSpinBox" << 132;
    QTest::addRow("rows below the range") << "rows" << QVariant(5) << "rowsSpinBox" << 20;
    QTest::addRow("rows in range") << "rows" << QVariant(50) << "rowsSpinBox" << 50;
}

void TestSettingsDialog::storedNumbersAreClamped()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, spinBox);
    QFETCH(int, shown);

    settings()->setValue(key, stored);
    HbSettingsDialog *d = newDialog();
    QCOMPARE(d->findChild<QSpinBox *>(spinBox)->value(), shown);
}

void TestSettingsDialog::cancelWritesNothing()
{
    settings()->setValue("columns", 100);
    settings()->sync();
    QFile file(settings()->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    HbSettingsDialog *d = newDialog();
    d->findChild<QSpinBox *>("columnsSpinBox")->setValue(120);
    d->findChild<QComboBox *>("resolutionComboBox")->setCurrentIndex(0);
    d->findChild<QCheckBox *>("accommodateResolutionCheckBox")->setChecked(false);
    d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(d->result(), int(QDialog::Rejected));

    settings()->sync();
    QCOMPARE(settings()->allKeys(), QStringList({"columns"}));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestSettingsDialog::choicesSurviveTheNextOpening()
{
    HbSettingsDialog *d = newDialog();
    d->findChild<QComboBox *>("resolutionComboBox")->setCurrentText("1920 x 1080");
    d->findChild<QComboBox *>("keyboardComboBox")->setCurrentText("French (Canada)");
    d->findChild<QCheckBox *>("accommodateResolutionCheckBox")->setChecked(false);
    d->findChild<QSpinBox *>("columnsSpinBox")->setValue(132);
    d->findChild<QSpinBox *>("rowsSpinBox")->setValue(43);
    d->findChild<QSpinBox *>("fontSizeSpinBox")->setValue(9);
    d->accept();
    settings()->sync();

    d = newDialog();
    QCOMPARE(d->findChild<QComboBox *>("resolutionComboBox")->currentText(), QStringLiteral("1920 x 1080"));
    QCOMPARE(d->findChild<QComboBox *>("keyboardComboBox")->currentText(), QStringLiteral("French (Canada)"));
    QVERIFY(!d->findChild<QCheckBox *>("accommodateResolutionCheckBox")->isChecked());
    QCOMPARE(d->findChild<QSpinBox *>("columnsSpinBox")->value(), 132);
    QCOMPARE(d->findChild<QSpinBox *>("rowsSpinBox")->value(), 43);
    QCOMPARE(d->findChild<QSpinBox *>("fontSizeSpinBox")->value(), 9);
}

void TestSettingsDialog::keyboardByLanguageId_data()
{
    QTest::addColumn<uint>("languageId");
    QTest::addColumn<QString>("shown");

    QTest::addRow("German (Switzerland)") << 2055u << "German (Switzerland)";
    QTest::addRow("German") << 1031u << "German";
    QTest::addRow("French (Switzerland)") << 4108u << "French (Switzerland)";
    QTest::addRow("Turkish, last entry") << 1055u << "Turkish";
    QTest::addRow("unlisted language") << 1052u << "auto detect";
}

void TestSettingsDialog::keyboardByLanguageId()
{
    QFETCH(uint, languageId);
    QFETCH(QString, shown);

    HbSettingsDialog *d = newDialog();
    QCOMPARE(d->selectKeyboardByLanguageId(languageId), shown != "auto detect");
    QCOMPARE(d->findChild<QComboBox *>("keyboardComboBox")->currentText(), shown);
    QVERIFY(settings()->allKeys().isEmpty());
}

void TestSettingsDialog::keyboardByLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");

    QTest::addRow("language and territory") << "de_CH" << "German (Switzerland)";
    QTest::addRow("language alone") << "de_AT" << "German";
    QTest::addRow("French (Canada)") << "fr_CA" << "French (Canada)";
    QTest::addRow("English (United States)") << "en_US" << "English (United States)";
    QTest::addRow("Dutch (Belgium)") << "nl_BE" << "Dutch (Belgium)";
    QTest::addRow("unknown language") << "sw_KE" << "auto detect";
    QTest::addRow("C locale") << "C" << "auto detect";
}

void TestSettingsDialog::keyboardByLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);

    HbSettingsDialog *d = newDialog();
    QCOMPARE(d->selectKeyboardByLocale(QLocale(locale)), shown != "auto detect");
    QCOMPARE(d->findChild<QComboBox *>("keyboardComboBox")->currentText(), shown);
}

void TestSettingsDialog::jsonListSelectsTheLastDefault()
{
    const QString path = writeFile("twodefaults.json", R"({ "sizes": [
        { "width": 1, "height": 1 },
        { "width": 2, "height": 2, "default": true },
        { "width": 3, "height": 3, "label": "three" },
        { "width": 4, "height": 4, "default": true },
        { "width": 5, "height": 5, "default": false },
        "not an object"
    ] })");
    QComboBox combo;
    const auto text = [](const QJsonObject &entry) {
        return entry.value("label").isNull() ? QString::number(entry.value("width").toInt())
                                             : entry.value("label").toString();
    };
    QVERIFY(JsonList::fill(&combo, path, "sizes", text));
    QCOMPARE(combo.count(), 6);
    QCOMPARE(combo.currentIndex(), 3);
    QCOMPARE(combo.itemText(2), QStringLiteral("three"));
    QCOMPARE(combo.itemData(5).toMap(), QVariantMap({{"label", QVariant()}, {"default", QVariant()}}));
    QCOMPARE(combo.itemData(4).toMap(),
             QVariantMap({{"width", 5.0}, {"height", 5.0}, {"label", QVariant()}, {"default", false}}));

    // Without any default the first entry stays current.
    const QString plain = writeFile("nodefault.json", R"({ "sizes": [ { "width": 1 }, { "width": 2 } ] })");
    QComboBox second;
    QVERIFY(JsonList::fill(&second, plain, "sizes", text));
    QCOMPARE(second.currentIndex(), 0);
}

void TestSettingsDialog::jsonListOfUnreadableOrBrokenFiles()
{
    QComboBox combo;
    combo.addItem("kept");
    const auto text = [](const QJsonObject &) { return QString(); };
    QVERIFY(!JsonList::fill(&combo, dir.filePath("missing.json"), "sizes", text));
    QVERIFY(JsonList::fill(&combo, writeFile("array.json", "[1, 2]"), "sizes", text));
    QVERIFY(JsonList::fill(&combo, writeFile("broken.json", "{ \"sizes\": "), "sizes", text));
    QCOMPARE(combo.count(), 1);
    QVERIFY(JsonList::fill(&combo, writeFile("nomember.json", "{}"), "sizes", text));
    QCOMPARE(combo.count(), 0);
}

HB_TEST_GUI_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"

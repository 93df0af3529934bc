/*
 * Feeds portal configurations and user settings to SessionFiles and checks the session.conf and
 * key files it writes. Most tests give writeSessionConfig a text, a session name, a key path and a
 * desktop geometry, then read the result back through QSettings; one compares it byte for byte
 * with settingsLibraryRewrite, a second implementation built from plain QSettings steps. Which
 * keys count as honoured, switched off or added is asked of SessionKeyPolicy, the same for the
 * reference and the checks. init gives each test row an empty directory, so no file carries over.
 */
#include "sessions/SessionFiles.h"
#include "sessions/SessionKeyPolicy.h"
#include "support/CoreTestMain.h"
#include "support/FileContents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using SessionFiles::DesktopGeometry;

namespace {

// The desktop of the worked example: a 40 pixel task bar, a window frame of 16 x 39 pixels.
DesktopGeometry exampleDesktop()
{
    // The frame is 1936 - 1920 = 16 wide and 1056 - 1017 = 39 high, the task bar 1080 - 1040 = 40.
    // An accommodated size therefore loses 16 in width and 79 in height: 1280 x 1024 becomes 1264
    // x 945.
    DesktopGeometry desktop;
    desktop.screen = QSize(1920, 1080);
    desktop.available = QSize(1920, 1040);
    desktop.windowFrame = QSize(1936, 1056);
    desktop.window = QSize(1920, 1017);
    return desktop;
}

// A resolution entry as the settings dialog stores it: JSON numbers become doubles and
// "label" and "default" are always there.
QVariantMap resolution(int width, int height)
{
    return {{QStringLiteral("width"), double(width)}, {QStringLiteral("height"), double(height)},
        {QStringLiteral("label"), QVariant()}, {QStringLiteral("default"), QVariant()}};
}

// The names shift on the way to the session: the entry's locale is expected as the session's
// "layout" and the entry's layout as its "type". For "de" and "pc105/de" that gives layout=de and
// type=pc105/de.
QVariantMap keyboard(const QString &locale, const QString &layout)
{
    return {{QStringLiteral("label"), locale}, {QStringLiteral("locale"), locale}, {QStringLiteral("layout"), layout},
        {QStringLiteral("win32-id"), QVariantList()}, {QStringLiteral("mac-id"), QVariantList()},
        {QStringLiteral("default"), QVariant()}};
}

// One section of a portal configuration. Its layout key decides whether user settings are merged
// at all, which is why it can be left out.
QString group(const QString &name, const QString &command, bool withLayout = true)
{
    QString text = QStringLiteral("[%1]\nname=session %1\ncommand=%2\nwidth=640\nheight=480\nhost=lab.example\n")
                       .arg(name, command);
    if (withLayout)
        text += QStringLiteral("layout=us\ntype=pc105/us\n");
    return text;
}

// The configuration as the settings library rewrote it: merged values set through it with the
// UTF-8 codec, then every honoured value of the session's group read back with that codec, the
// placeholders filled, every local resource's off value and the key files added, and the whole
// written anew by a fresh QSettings without a codec.
QByteArray settingsLibraryRewrite(const QString &path, const QByteArray &portal, const QString &session,
    const QVariantMap &merged, const QString &keyPath)
{
    // Returns an empty array when the file cannot be written; the caller takes that as a failed
    // reference, not as an expected result.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    // The text ends at its first NUL, so whatever follows it must not reach the reference either.
    const int nul = portal.indexOf('\0');
    file.write(nul >= 0 ? portal.left(nul) : portal);
    file.close();
    if (!merged.isEmpty()) {
        // The block matters: the destructor writes the merged values to the file, and only then
        // does the next QSettings read it.
        QSettings config(path, QSettings::IniFormat);
        config.setIniCodec("UTF-8");
        for (auto it = merged.begin(); it != merged.end(); ++it)
            config.setValue(it.key(), it.value());
    }
    const SessionKeyPolicy &policy = SessionKeyPolicy::standard();
    // QSettings lists the keys of General without any group in front. The prefix is then empty and
    // matches every key, so those with a slash have to be excluded as belonging to other groups.
    const bool general = session == QLatin1String("General");
    const QString prefix = general ? QString() : session + QLatin1Char('/');
    QList<QPair<QString, QVariant>> values;
    {
        QSettings config(path, QSettings::IniFormat);
        config.setIniCodec("UTF-8");
        for (const QString &key : config.allKeys()) {
            // For session "lab", "lab/host" passes the prefix test and the policy is asked about
            // "host". A nested "lab/a/b" is put to it as "a/b".
            if (!key.startsWith(prefix) || (general && key.contains(QLatin1Char('/')))
                || !policy.isHonoured(key.mid(prefix.size())))
                continue;
            QVariant value = config.value(key);
            // Only strings and string lists are searched for placeholders. A value in binary form,
            // such as a size, has another type and goes through unchanged.
            if (value.type() == QVariant::String)
                value = value.toString().replace("%SESSION_KEY%", keyPath).replace("%SSH_PROXY_KEYFILE%", keyPath);
            if (value.type() == QVariant::StringList)
                value = value.toStringList().replaceInStrings("%SESSION_KEY%", keyPath).replaceInStrings("%SSH_PROXY_KEYFILE%", keyPath);
            values.append({key, value});
        }
    }
    // Appended after the portal's values and written in list order, so these replace a portal
    // value of the same key.
    for (const auto &off : policy.offValues())
        values.append({ prefix + off.first, off.second });
    for (const QString &key : policy.ownKeyFileKeys())
        values.append({ prefix + key, keyPath });
    // The new file must start from nothing, or the comments, other groups and refused keys of the
    // first one would remain.
    QFile::remove(path);
    {
        // Without a codec QSettings writes characters outside ASCII as escapes, so the result is
        // plain ASCII. Leaving the block writes the file, which has to happen before it is read as
        // bytes.
        QSettings config(path, QSettings::IniFormat);
        for (const auto &value : values)
            config.setValue(value.first, value.second);
    }
    return readBytes(path);
}

// The keys the writer adds to every session group.
QStringList addedKeys()
{
    QStringList keys = SessionKeyPolicy::standard().ownKeyFileKeys();
    for (const auto &off : SessionKeyPolicy::standard().offValues())
        keys.append(off.first);
    return keys;
}

// Every value of `group` in the file at `path` that the writer did not add.
QVariantMap portalValues(const QString &path, const QString &group, const QString &codec = QString())
{
    // With no codec named, QSettings reads by its default rules. Calling with and without one
    // shows whether a file means the same to both kinds of reader.
    QSettings read(path, QSettings::IniFormat);
    if (!codec.isEmpty())
        read.setIniCodec(codec.toLatin1().constData());
    read.beginGroup(group);
    QVariantMap values;
    for (const QString &key : read.allKeys()) {
        // Drops the key by name, whoever set it, so "key" and "sshproxykeyfile" are missing from
        // the result even if the portal sent them.
        if (!addedKeys().contains(key))
            values.insert(key, read.value(key));
    }
    return values;
}

// For comparing lists whose order carries no meaning; duplicates still count.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// The tests share no state but dir, which is replaced before every row.
class TestSessionFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void adjustSessionConfig_data();
    void adjustSessionConfig();
    void configWithoutLayoutIsLeftAlone();
    void textThatIsNotIniIsNotPassedOn_data();
    void textThatIsNotIniIsNotPassedOn();
    void substituteKeyPlaceholders_data();
    void substituteKeyPlaceholders();
    void oneRewriteAsTheSettingsLibraryWritesIt_data();
    void oneRewriteAsTheSettingsLibraryWritesIt();
    void hostileConfigurations_data();
    void hostileConfigurations();
    void localResourcesAreWrittenOff();
    void keyFilePath_data();
    void keyFilePath();
    void keyFileIsOwnerOnlyAndNew();
    void unwritableFileIsSkipped();

private:
    QScopedPointer<QTemporaryDir> dir;
};

void TestSessionFiles::init()
{
    // Qt Test calls init before each row as well as each plain test. The reset also deletes the
    // previous row's directory with its files.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestSessionFiles::adjustSessionConfig_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QVariantMap>("expected"); // "group/key" -> value, "" when the key must be absent

    // The size that group() writes, expected wherever the settings must not change it.
    const QVariantMap untouched{{QStringLiteral("A/width"), QStringLiteral("640")},
        {QStringLiteral("A/height"), QStringLiteral("480")}};
    auto size = [](int width, int height) {
        return QVariantMap{{QStringLiteral("A/width"), QString::number(width)},
            {QStringLiteral("A/height"), QString::number(height)}};
    };

    // The chosen 1280 x 1024 less the 16 x 79 of the example desktop. The command is recognised
    // whatever its case.
    QTest::addRow("RDP in capitals, accommodated")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)},
               {QStringLiteral("accommodateResolution"), true}}
        << group(QStringLiteral("A"), QStringLiteral("RDP")) << size(1264, 945);
    QTest::addRow("RDP, accommodation off")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("RDP")) << size(1280, 1024);
    QTest::addRow("accommodation absent counts as on")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}}
        << group(QStringLiteral("A"), QStringLiteral("rdp")) << size(1264, 945);
    // 10 - 16 = -6 and 10 - 79 = -69: negative sizes are written as they come out, not raised to a
    // minimum.
    QTest::addRow("accommodation has no lower bound")
        << QVariantMap{{QStringLiteral("resolution"), resolution(10, 10)}}
        << group(QStringLiteral("A"), QStringLiteral("RDP")) << size(-6, -69);
    QTest::addRow("XDMCP")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("xdmcp")) << size(1280, 1024);
    QTest::addRow("shadow, mixed case")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1024, 768)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("ShAdOw")) << size(1024, 768);
    // Accommodation is off in both VNC rows, so the limit alone decides: 1600 x 1200 is cut to
    // 1024 x 768, while 800 x 600 stays.
    QTest::addRow("VNC clamped to 1024 x 768")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1600, 1200)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("VNC")) << size(1024, 768);
    QTest::addRow("VNC below the clamp")
        << QVariantMap{{QStringLiteral("resolution"), resolution(800, 600)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("vnc")) << size(800, 600);
    // For a terminal, columns go to width and rows to height. Accommodation is not applied
    // although its setting is absent, or 80 would come out as 64.
    QTest::addRow("telnet takes the terminal geometry")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("columns"), 80},
               {QStringLiteral("rows"), 24}}
        << group(QStringLiteral("A"), QStringLiteral("telnet")) << size(80, 24);
    // A missing column count is written as 0; the template's 640 does not stay.
    QTest::addRow("serial without stored columns")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("rows"), 30}}
        << group(QStringLiteral("A"), QStringLiteral("SERIAL")) << size(0, 30);
    // The stored resolution is the switch for any change of size: without it even stored columns
    // and rows are ignored.
    QTest::addRow("telnet without stored resolution")
        << QVariantMap{{QStringLiteral("columns"), 80}, {QStringLiteral("rows"), 24}}
        << group(QStringLiteral("A"), QStringLiteral("telnet")) << untouched;

    // A desktop environment or a single program on a remote desktop of its own: the desktop
    // takes the chosen size, as the settings dialog promises.
    QVariantMap desktopCommand = size(1264, 945);
    // The command is checked too, so the merge may change size and keyboard but must leave KDE as
    // it was.
    desktopCommand.insert(QStringLiteral("A/layout"), QStringLiteral("de"));
    desktopCommand.insert(QStringLiteral("A/type"), QStringLiteral("pc105/de"));
    desktopCommand.insert(QStringLiteral("A/command"), QStringLiteral("KDE"));
    QTest::addRow("desktop environment: chosen size, keyboard written")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)},
               {QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de"), QStringLiteral("pc105/de"))}}
        << group(QStringLiteral("A"), QStringLiteral("KDE")) << desktopCommand;
    QTest::addRow("one program on a desktop of its own")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1024, 768)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("xterm")) + QStringLiteral("rootless=false\n") << size(1024, 768);
    // TERMINAL is not one of the commands that take columns and rows: 80 columns are stored, yet
    // the chosen resolution is written.
    QTest::addRow("TERMINAL without rootless is a desktop")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("columns"), 80},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("TERMINAL")) << size(1280, 1024);
    // With rootless=true there is no desktop to size, so the portal's width and height stay and
    // the flag is passed on.
    QVariantMap rootless = untouched;
    rootless.insert(QStringLiteral("A/rootless"), QStringLiteral("true"));
    QTest::addRow("rootless session untouched")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}}
        << group(QStringLiteral("A"), QStringLiteral("TERMINAL")) + QStringLiteral("rootless=true\n") << rootless;

    // "auto" is written literally into both keys. Without a stored resolution the width stays at
    // 640, so the two merges do not depend on each other.
    QTest::addRow("keyboard auto detect")
        << QVariantMap{{QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("auto"), QStringLiteral("auto"))}}
        << group(QStringLiteral("A"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("auto")}, {QStringLiteral("A/type"), QStringLiteral("auto")},
               {QStringLiteral("A/width"), QStringLiteral("640")}};
    // The entry has a locale but no layout. Neither key is written then, not even the one whose
    // value is known.
    QTest::addRow("keyboard entry without layout is not written")
        << QVariantMap{{QStringLiteral("keyboardLayout"), QVariantMap{{QStringLiteral("locale"), QStringLiteral("de")}}}}
        << group(QStringLiteral("A"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("us")}, {QStringLiteral("A/type"), QStringLiteral("pc105/us")}};
    // An empty layout line is enough to let the merge happen: the key has to be present, not
    // filled.
    QTest::addRow("keyboard type is written even where the template has none")
        << QVariantMap{{QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("fr-ch"), QStringLiteral("pc105/ch(fr)"))}}
        << QStringLiteral("[A]\ncommand=RDP\nlayout=\n")
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("fr-ch")}, {QStringLiteral("A/type"), QStringLiteral("pc105/ch(fr)")}};

    const QVariantMap both{{QStringLiteral("resolution"), resolution(1280, 1024)},
        {QStringLiteral("accommodateResolution"), false},
        {QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de"), QStringLiteral("pc105/de"))}};
    // B has a layout and would qualify for the merge, but it is not the session asked for. It is
    // missing from the file altogether, not just unmerged.
    QTest::addRow("other groups are not written")
        << both << group(QStringLiteral("A"), QStringLiteral("RDP")) + group(QStringLiteral("B"), QStringLiteral("RDP"))
        << QVariantMap{ { QStringLiteral("A/width"), QStringLiteral("1280") },
               { QStringLiteral("A/layout"), QStringLiteral("de") }, { QStringLiteral("B/width"), QString() },
               { QStringLiteral("B/layout"), QString() }, { QStringLiteral("B/type"), QString() } };
    // The layout is looked for in the session's own group. That of B does not make A eligible, and
    // A still comes through with its portal values.
    QTest::addRow("the session's group without a layout is not merged")
        << both
        << group(QStringLiteral("A"), QStringLiteral("RDP"), false) + group(QStringLiteral("B"), QStringLiteral("RDP"))
        << QVariantMap{ { QStringLiteral("A/width"), QStringLiteral("640") }, { QStringLiteral("A/layout"), QString() },
               { QStringLiteral("A/host"), QStringLiteral("lab.example") }, { QStringLiteral("B/width"), QString() },
               { QStringLiteral("B/layout"), QString() }, { QStringLiteral("B/host"), QString() } };

    // The clipboard: the session gets at most what the user allows, the portal never more.
    const auto clipboard = [](const QString &portal) {
        // A null string leaves the clipboard line out, which stands for a portal that says
        // nothing.
        return QStringLiteral("[A]\nhost=h\nlayout=de\n") + (portal.isNull() ? QString() : QStringLiteral("clipboard=") + portal + QLatin1Char('\n'));
    };
    const auto user = [](const QString &choice) { return QVariantMap{{QStringLiteral("clipboard"), choice}}; };
    const auto session = [](const QString &mode) { return QVariantMap{{QStringLiteral("A/clipboard"), mode}}; };
    // The user's "both" restricts nothing, so the portal's narrower "server" stays. With a silent
    // portal no key is written at all.
    QTest::addRow("clipboard, user both: the portal's value stays") << user("both") << clipboard("server") << session("server");
    QTest::addRow("clipboard, user both, portal silent") << user("both") << clipboard(QString()) << session(QString());
    // The user's "client" narrows "both" and also fills in for a silent portal, which would
    // otherwise leave the choice to the session program.
    QTest::addRow("clipboard, user to the remote desktop, portal both") << user("client") << clipboard("both") << session("client");
    QTest::addRow("clipboard, user to the remote desktop, portal silent") << user("client") << clipboard(QString()) << session("client");
    // "server" and "client" have no direction in common, so nothing is left and "none" is written.
    QTest::addRow("clipboard, user to the remote desktop, portal from it") << user("client") << clipboard("server") << session("none");
    // The quotes make this one string with a comma in it. It is no single known mode, so it ends
    // as "none" although "client" occurs in it.
    QTest::addRow("clipboard, user to the remote desktop, portal list") << user("client") << clipboard("\"client,none\"") << session("none");
    QTest::addRow("clipboard, user off") << user("none") << clipboard("both") << session("none");
}

void TestSessionFiles::adjustSessionConfig()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, config);
    QFETCH(QVariantMap, expected);

    {
        // The writing object must be gone before the file is opened again below; its destructor is
        // what stores the values.
        QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
    }
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    const QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    SessionFiles::writeSessionConfig(
        path, config, QStringLiteral("A"), dir->filePath(QStringLiteral("session.key")), &store, exampleDesktop());

    QSettings result(path, QSettings::IniFormat);
    result.setIniCodec("UTF-8");
    // Only the listed keys are compared, so a row names just what it is about. Keys added by the
    // writer do not disturb it.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString want = it.value().toString();
        // An empty expectation demands that the key is absent; a key present with an empty value
        // fails.
        if (want.isEmpty())
            QVERIFY2(!result.contains(it.key()), qPrintable(it.key()));
        else
            QCOMPARE(result.value(it.key()).toString(), want);
    }
}

void TestSessionFiles::configWithoutLayoutIsLeftAlone()
{
    // Both a resolution and a keyboard are stored below, so the missing layout key is the sole
    // reason for nothing to be merged.
    const QString config = QStringLiteral("; portal comment\n[A]\ncommand=RDP\nwidth=640\nheight=480\n");
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    store.setValue(QStringLiteral("resolution"), resolution(1280, 1024));
    store.setValue(QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de"), QStringLiteral("pc105/de")));
    SessionFiles::writeSessionConfig(
        path, config, QStringLiteral("A"), dir->filePath(QStringLiteral("session.key")), &store, exampleDesktop());
    const QVariantMap values = portalValues(path, QStringLiteral("A"));
    // The complete list of keys: neither layout nor type may have been added. The map returns them
    // in alphabetical order.
    QCOMPARE(
        values.keys(), (QStringList{ QStringLiteral("command"), QStringLiteral("height"), QStringLiteral("width") }));
    QCOMPARE(values.value(QStringLiteral("width")).toString(), QStringLiteral("640"));
    QCOMPARE(values.value(QStringLiteral("height")).toString(), QStringLiteral("480"));
}

void TestSessionFiles::textThatIsNotIniIsNotPassedOn_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("session");
    // The header has no closing bracket, so there is no session A in the text and none of its
    // lines may be copied.
    QTest::addRow("not INI") << QStringLiteral("[A\nkey=%SESSION_KEY%\nexport=/\n") << QStringLiteral("A");
    // The session is "B" with a blank behind it. Names must match exactly; trimming it would pick
    // the wrong group.
    QTest::addRow("no such session") << QStringLiteral("[A]\nhost=h\nexport=/\n[B]\nname=C\n") << QStringLiteral("B ");
    // A configuration with named groups only has nothing for General, and no other group may be
    // used in its place.
    QTest::addRow("no General keys") << QStringLiteral("[A]\nhost=h\n") << QStringLiteral("General");
    QTest::addRow("empty") << QString() << QStringLiteral("A");
}

void TestSessionFiles::textThatIsNotIniIsNotPassedOn()
{
    QFETCH(QString, config);
    QFETCH(QString, session);
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    // The list of refused keys stays empty although two rows ask for "export": without a session
    // nothing is looked at key by key.
    QCOMPARE(SessionFiles::writeSessionConfig(path, config, session, QStringLiteral("/k"), nullptr, exampleDesktop()),
        QStringList());
    QVERIFY(QFileInfo::exists(path));
    // The file exists but holds nothing, so neither portal text nor the off values and key files
    // of a session are in it.
    QCOMPARE(readBytes(path), QByteArray());
}

void TestSessionFiles::substituteKeyPlaceholders_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QVariantMap>("expected"); // the group's values, "key" and "sshproxykeyfile" included

    const QString key = QStringLiteral("/home/u/.harbent/x2go/sessions/2024-01-01-00-00-00/session.key");
    const QVariantMap keys{ { QStringLiteral("key"), key }, { QStringLiteral("sshproxykeyfile"), key } };
    // Takes the first map by value, so the shared keys stay unchanged for the following rows.
    auto with = [](QVariantMap map, const QVariantMap &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };
    QTest::addRow("both placeholders") << QByteArray("[A]\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n")
                                       << key << keys;
    // Paths chosen by the portal are replaced just like the placeholders. The INI text holds
    // doubled backslashes, which its reader takes as single ones.
    QTest::addRow("key files named without placeholders")
        << QByteArray("[A]\nkey=/root/.ssh/id_rsa\nsshproxykeyfile=C:\\\\Users\\\\x\\\\.ssh\\\\id_rsa\n") << key
        << keys;
    // Both key file entries are written even when the portal names none.
    QTest::addRow("no key named") << QByteArray("[A]\nhost=h\n") << key
                                  << with(keys, { { QStringLiteral("host"), QStringLiteral("h") } });
    // Replacement is not limited to the key file entries: either placeholder becomes the same
    // path, here both within one value.
    QTest::addRow("placeholders in honoured values")
        << QByteArray("[A]\nsessiontitle=%SESSION_KEY% and %SSH_PROXY_KEYFILE%\n") << key
        << with(keys, { { QStringLiteral("sessiontitle"), key + QStringLiteral(" and ") + key } });
    // Only the exact upper-case spelling is a placeholder; other spellings are ordinary text and
    // stay.
    QTest::addRow("case-sensitive") << QByteArray("[A]\nsessiontitle=%session_key%\nname=%Ssh_Proxy_Keyfile%\n") << key
                                    << with(keys,
                                           { { QStringLiteral("sessiontitle"), QStringLiteral("%session_key%") },
                                               { QStringLiteral("name"), QStringLiteral("%Ssh_Proxy_Keyfile%") } });
    // The text also stops without a line end, and its last line must still be read.
    QTest::addRow("UTF-8 kept") << QByteArray("[A]\nname=B\xc3\xbcro\nkey=%SESSION_KEY%") << key
                                << with(keys, { { QStringLiteral("name"), QStringLiteral("B\u00fcro") } });
    // The length is given because the text contains a NUL, at which the array would otherwise end:
    // 4 bytes of header, 19 of the host line, the NUL and 19 of the user line make 43. The user
    // key must be missing from the result.
    QTest::addRow("NUL ends the text") << QByteArray("[A]\nhost=%SESSION_KEY%\n\0user=%SESSION_KEY%\n", 43) << key
                                       << with(keys, { { QStringLiteral("host"), key } });
    // A home directory may hold what the INI form gives a meaning: the path stays one value
    // and the keys after it stay keys.
    const QMap<QString, QString> odd{{QStringLiteral("comma"), QStringLiteral("/home/a,b/s/session.key")},
        {QStringLiteral("semicolon"), QStringLiteral("/home/a;b/s/session.key")},
        {QStringLiteral("double quote"), QStringLiteral("/home/a\"b/s/session.key")},
        {QStringLiteral("equals and blanks"), QStringLiteral("/home/a = b /s/session.key")},
        {QStringLiteral("backslash and non-ASCII"), QStringLiteral("/home/J\u00fcrgen\\x/\u65e5/session.key")}};
    for (auto it = odd.begin(); it != odd.end(); ++it) {
        // The host line comes last on purpose: if the path broke the form, that key would be lost
        // or swallowed.
        QTest::addRow("key path with %s", qPrintable(it.key()))
            << QByteArray("[A]\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\nhost=1\n") << it.value()
            << QVariantMap{ { QStringLiteral("key"), it.value() }, { QStringLiteral("sshproxykeyfile"), it.value() },
                   { QStringLiteral("host"), QStringLiteral("1") } };
    }
}

void TestSessionFiles::substituteKeyPlaceholders()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, keyPath);
    QFETCH(QVariantMap, expected);

    const QString path = dir->filePath(QStringLiteral("session.conf"));
    SessionFiles::writeSessionConfig(
        path, QString::fromUtf8(config), QStringLiteral("A"), keyPath, nullptr, exampleDesktop());
    QFile file(path);
    // The session program reads the file with the settings library, with or without a codec
    // of its own; both must read the same values.
    for (const QString &codec : { QString(), QStringLiteral("UTF-8") }) {
        QVariantMap values = portalValues(path, QStringLiteral("A"), codec);
        QSettings read(path, QSettings::IniFormat);
        // portalValues left these keys out as added ones, but they are what this test is about, so
        // they are read directly and put back.
        for (const QString &key : SessionKeyPolicy::standard().ownKeyFileKeys())
            values.insert(key, read.value(QStringLiteral("A/") + key));
        QCOMPARE(values, expected);
    }
    // Nothing outside ASCII in the file: any reader gets the same characters.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The cast is needed where char is signed: a byte such as 0xc3 would be negative there and
    // pass the comparison.
    QVERIFY(std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

void TestSessionFiles::oneRewriteAsTheSettingsLibraryWritesIt_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QVariantMap>("merged"); // what the settings set in the configuration

    const QString key = QStringLiteral("/home/u/.harbent/x2go/sessions/2024-01-01-00-00-00/session.key");
    const QString lab = QStringLiteral("lab");
    const QString session = QStringLiteral("[lab]\nname=Lab\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\n"
                                           "height=600\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n");
    // Without settings the test passes no store at all, so this row covers the null case.
    QTest::addRow("session, no settings") << session.toUtf8() << lab << key << QVariantMap() << QVariantMap();
    // The merged column repeats by hand what the writer must work out: 1280 - 16 = 1264 and 1024 -
    // 79 = 945. The reference only sets these values and computes nothing itself.
    QTest::addRow("session, settings merged")
        << session.toUtf8() << lab << key
        << QVariantMap{ { QStringLiteral("resolution"), resolution(1280, 1024) },
               { QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de-ch"), QStringLiteral("pc105/ch")) } }
        << QVariantMap{ { QStringLiteral("lab/width"), 1264 }, { QStringLiteral("lab/height"), 945 },
               { QStringLiteral("lab/layout"), QStringLiteral("de-ch") },
               { QStringLiteral("lab/type"), QStringLiteral("pc105/ch") } };
    // Columns and rows go in unchanged. The portal has no type key, so the reference adds one, and
    // its place in the file must match too.
    QTest::addRow("terminal geometry, keyboard type added")
        << QByteArray("[t]\ncommand=TELNET\nlayout=\nwidth=1\n") << QStringLiteral("t") << key
        << QVariantMap{ { QStringLiteral("resolution"), resolution(1280, 1024) }, { QStringLiteral("columns"), 132 },
               { QStringLiteral("rows"), 43 },
               { QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("auto"), QStringLiteral("auto")) } }
        << QVariantMap{ { QStringLiteral("t/width"), 132u }, { QStringLiteral("t/height"), 43u },
               { QStringLiteral("t/layout"), QStringLiteral("auto") },
               { QStringLiteral("t/type"), QStringLiteral("auto") } };
    // QSettings takes the keys before the first header, [general] and [General] as one group
    // without a name, whereas [%General] is a group really called General. The two must not be
    // mixed up when the session is "General".
    const QByteArray sections("; portal comment\nhost=1\n# another\n[zeta]\nuser=1\n[%General]\nhost=2\n[general]\n"
                              "command=3\n[General]\nname=4\n[Alpha]\nhost=5\n[B b]\nhost=6\n[B]\nhost=7\n");
    QTest::addRow("comments and sections: a group")
        << sections << QStringLiteral("zeta") << key << QVariantMap() << QVariantMap();
    QTest::addRow("comments and sections: General")
        << sections << QStringLiteral("General") << key << QVariantMap() << QVariantMap();
    // "B" begins like "B b", so only the comparison with the slash included keeps the two groups
    // apart.
    QTest::addRow("comments and sections: a group with a blank")
        << sections << QStringLiteral("B b") << key << QVariantMap() << QVariantMap();
    // QSettings reads a backslash in a key as the slash between groups. host\c becomes a/host/c
    // and [a/b] gives a/b/d, so both lie under the session's prefix and are put to the policy in
    // their nested form.
    QTest::addRow("nested keys") << QByteArray("[a]\nhost\\c=1\nuser=u\n[a/b]\nd=2\n[q]\nr/s=3\n")
                                 << QStringLiteral("a") << key << QVariantMap() << QVariantMap();
    // Keys have percent escapes of their own, %25 for a percent sign and %U with four digits for
    // other characters. They must be decoded before the policy is asked.
    QTest::addRow("keys with blanks, percent signs and non-ASCII")
        << QByteArray("[s t]\nwith blank=1\nper%25cent=2\nB\xc3\xbcro=3\n%U65E5=4\nhost=h\n[%E9t%E9]\nhost=5\n")
        << QStringLiteral("s t") << key << QVariantMap() << QVariantMap();
    // The session is named in decoded form, while the header in the file has it escaped.
    QTest::addRow("a group with an escaped non-ASCII name")
        << QByteArray("[s t]\nhost=h\n[%E9t%E9]\nhost=5\n") << QStringLiteral("\u00e9t\u00e9") << key << QVariantMap()
        << QVariantMap();
    // Covers what would change its meaning if written bare: outer blanks, semicolon, equals sign,
    // quotes, backslash, control characters, an embedded NUL and a leading @, which the INI form
    // doubles.
    QTest::addRow("values that need quotes or escapes")
        << QByteArray("[v]\nname=\" both \"\nsessiontitle=\"x;y\"\ncommand=\"x=y\"\nrdpoptions=say \\\"hi\\\"\n"
                      "variant=C:\\\\dir\nhost=\\x1\\t\\x7f\nuser=\\0end\ntype=\nlayout=@foo\nsshproxyhost=@@bar\n"
                      "rdpserver=a@b\n")
        << QStringLiteral("v") << key << QVariantMap() << QVariantMap();
    // An escape like \xe9 takes in the hex digits behind it, so a following "a", "9" or "f" must
    // be escaped as well or it would be read as part of the character. The C++ literals are split
    // for the same reason.
    QTest::addRow("non-ASCII values") << QByteArray("[n]\nname=B\xc3\xbcro\nhost=\xc3\xa9"
                                                    "a9\nuser=\xe2\x82\xac\nsessiontitle=\xf0\x9f\x98\x80 x\n"
                                                    "command=\xc3\xa9\xc3\xa9"
                                                    "f\n")
                                      << QStringLiteral("n") << key << QVariantMap() << QVariantMap();
    // Unquoted commas make a list. "one," has an empty second item, quotes protect a comma inside
    // an item, and placeholders are filled in each item.
    QTest::addRow("lists") << QByteArray(
        "[l]\nhost=x, y, z\nname=one,\nsessiontitle=\"p, q\", r\ncommand=%SESSION_KEY%, %SSH_PROXY_KEYFILE%\n"
        "user=@@at, b\n") << QStringLiteral("l")
                           << key << QVariantMap() << QVariantMap();
    // This path needs quotes around it and escapes inside it, and it has to remain one value.
    QTest::addRow("key path with comma, double quote and blanks")
        << session.toUtf8() << lab << QStringLiteral("/home/a,b/\"q\" x;y/s/session.key") << QVariantMap()
        << QVariantMap();
    // 4 + 19 bytes, the NUL, then 4 + 7 bytes make 35. The group behind the NUL is not part of the
    // text.
    QTest::addRow("NUL ends the text") << QByteArray("[a]\nhost=%SESSION_KEY%\n\0[b]\nrest=1\n", 35)
                                       << QStringLiteral("a") << key << QVariantMap() << QVariantMap();
    // A value that starts with @Size is read as a size, not as text, and must be written back in
    // the same form.
    QTest::addRow("binary form: size") << QByteArray("[a]\nwidth=@Size(1 2)\nkey=%SESSION_KEY%\nname=B\xc3\xbcro\n")
                                       << QStringLiteral("a") << key << QVariantMap() << QVariantMap();
    // One item in binary form makes the whole value a list of variants, not of strings, so the
    // reference skips it when filling placeholders.
    QTest::addRow("binary form in a list") << QByteArray("[a]\nhost=@Size(1 2), x\nkey=%SESSION_KEY%\n")
                                           << QStringLiteral("a") << key << QVariantMap() << QVariantMap();
}

void TestSessionFiles::oneRewriteAsTheSettingsLibraryWritesIt()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, session);
    QFETCH(QString, keyPath);
    QFETCH(QVariantMap, settings);
    QFETCH(QVariantMap, merged);

    // The reference gets a directory of its own, so that the listing at the end shows only what
    // the writer left.
    QTemporaryDir referenceDir;
    const QByteArray expected = settingsLibraryRewrite(
        referenceDir.filePath(QStringLiteral("session.conf")), config, session, merged, keyPath);
    QVERIFY(!expected.isEmpty());

    {
        QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
    }
    const QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    // Twice on the same file, as two starts of one session write it.
    for (int start = 0; start < 2; ++start) {
        // The second round finds the file of the first. Its contents must neither be merged in nor
        // alter a byte.
        SessionFiles::writeSessionConfig(
            path, QString::fromUtf8(config), session, keyPath, settings.isEmpty() ? nullptr : &store, exampleDesktop());
        // Compares bytes, not values: order of keys, quoting, escapes and line ends all have to
        // agree with the settings library.
        QCOMPARE(readBytes(path), expected);
    }
    // No lock or temporary file left behind.
    QStringList files = QDir(dir->path()).entryList(QDir::Files);
    files.removeAll(QStringLiteral("settings.ini"));
    QCOMPARE(files, QStringList{QStringLiteral("session.conf")});
}

// The hostile configurations of the table that the session program's reader runs as well:
// the file holds the session's group alone, with its honoured keys as the portal sent them,
// every local resource at its off value and the session's own key file; every refused key
// that asked for something gives its line.
void TestSessionFiles::hostileConfigurations_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariantMap>("honoured");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("noSession");

    QFile file(QStringLiteral(TESSARO_SOURCE_DIR "/tests/support/sessionkeycases.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray cases = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("cases")).toArray();
    // A missing or malformed file gives an empty array, which fails here; otherwise the test would
    // have no rows from it.
    QVERIFY(!cases.isEmpty());
    for (const QJsonValue &value : cases) {
        const QJsonObject entry = value.toObject();
        QStringList lines;
        for (const QJsonValue &line : entry.value(QStringLiteral("config")).toArray())
            lines.append(line.toString());
        // A case may leave out its session, which then is "lab", and its group, which then is the
        // session's name. An absent noSession reads as false.
        const QString session = entry.value(QStringLiteral("session")).toString(QStringLiteral("lab"));
        QStringList refused;
        for (const QJsonValue &line : entry.value(QStringLiteral("refused")).toArray())
            refused.append(line.toString());
        QTest::addRow("%s", qPrintable(entry.value(QStringLiteral("name")).toString()))
            << lines.join(QLatin1Char('\n')) << session << entry.value(QStringLiteral("group")).toString(session)
            << entry.value(QStringLiteral("honoured")).toObject().toVariantMap() << refused
            << entry.value(QStringLiteral("noSession")).toBool();
    }
}

void TestSessionFiles::hostileConfigurations()
{
    QFETCH(QString, config);
    QFETCH(QString, session);
    QFETCH(QString, group);
    QFETCH(QVariantMap, honoured);
    QFETCH(QStringList, refused);
    QFETCH(bool, noSession);

    const QString key = QStringLiteral("/home/u/.harbent/x2go/sessions/20260101/session.key");
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    const QStringList lines = SessionFiles::writeSessionConfig(path, config, session, key, nullptr, exampleDesktop());
    // The returned lines are compared as a set with duplicates, since their order is no part of
    // the promise.
    QCOMPARE(sorted(lines), sorted(refused));
    if (noSession) {
        // No key checks follow in this case because even the writer's own keys are absent.
        QCOMPARE(readBytes(path), QByteArray());
        return;
    }

    QSettings written(path, QSettings::IniFormat);
    written.setIniCodec("UTF-8");
    // Exactly one group and no key outside it, so nothing from another section has slipped
    // through.
    QCOMPARE(written.childGroups(), QStringList{ group });
    QCOMPARE(written.childKeys(), QStringList());
    written.beginGroup(group);
    // The exact list of keys, not a subset. A refused key that got through makes it too long, and
    // so would a case that lists an added key as honoured.
    QStringList keys = honoured.keys() + addedKeys();
    QCOMPARE(sorted(written.allKeys()), sorted(keys));
    for (auto it = honoured.begin(); it != honoured.end(); ++it) {
        // A JSON array stands for a list value. Everything else is compared as text, because the
        // INI file keeps no number or boolean types.
        if (it.value().userType() == QMetaType::QVariantList)
            QCOMPARE(written.value(it.key()).toStringList(), it.value().toStringList());
        else
            QCOMPARE(written.value(it.key()).toString(), it.value().toString());
    }
    // Checked by value as well as by name, so a portal value that survived under one of these keys
    // is found.
    for (const auto &off : SessionKeyPolicy::standard().offValues())
        QCOMPARE(written.value(off.first).toString(), off.second);
    for (const QString &name : SessionKeyPolicy::standard().ownKeyFileKeys())
        QCOMPARE(written.value(name).toString(), key);
}

// At least these local resources are written off for every session, whatever another session
// program defaults them to.
void TestSessionFiles::localResourcesAreWrittenOff()
{
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    SessionFiles::writeSessionConfig(path, QStringLiteral("[lab]\nhost=h\n"), QStringLiteral("lab"),
        QStringLiteral("/k/session.key"), nullptr, exampleDesktop());
    const QSettings written(path, QSettings::IniFormat);
    // The names are spelled out here, not asked of the policy. The other tests follow the policy,
    // so an entry dropped from it would go unnoticed by them but fails here.
    for (const char *name : { "sound", "print", "usemimebox", "forwardsshagent", "useexports", "fstunnel" })
        QCOMPARE(written.value(QStringLiteral("lab/") + QLatin1String(name)).toString(), QStringLiteral("false"));
    // The value of an absent key also reads as an empty string, so the presence of export has to
    // be checked first.
    QVERIFY(written.contains(QStringLiteral("lab/export")));
    QCOMPARE(written.value(QStringLiteral("lab/export")).toString(), QString());
    QCOMPARE(written.value(QStringLiteral("lab/key")).toString(), QStringLiteral("/k/session.key"));
    QCOMPARE(written.value(QStringLiteral("lab/sshproxykeyfile")).toString(), QStringLiteral("/k/session.key"));
}

void TestSessionFiles::keyFilePath_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");
    QTest::addRow("forward slashes") << QStringLiteral("/home/u/.harbent/x2go/sessions/d")
                                     << QStringLiteral("/home/u/.harbent/x2go/sessions/d/session.key");
    // Backslashes are expected as slashes whatever system the test runs on, which the INI form
    // also needs, as it gives the backslash a meaning.
    QTest::addRow("backslashes") << QStringLiteral("C:\\Users\\u\\.harbent\\x2go\\sessions\\d")
                                 << QStringLiteral("C:/Users/u/.harbent/x2go/sessions/d/session.key");
    QTest::addRow("mixed, blanks") << QStringLiteral("C:\\Users\\A B/.harbent/x2go\\sessions/d")
                                   << QStringLiteral("C:/Users/A B/.harbent/x2go/sessions/d/session.key");
}

void TestSessionFiles::keyFilePath()
{
    QFETCH(QString, directory);
    QFETCH(QString, expected);
    QCOMPARE(SessionFiles::keyFilePath(directory), expected);
}

void TestSessionFiles::keyFileIsOwnerOnlyAndNew()
{
    const QString path = dir->filePath(QStringLiteral("session.key"));
    // An earlier key file that someone could read, and a reader that opened it in time.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("old key");
    earlier.close();
    // Readable for group and others, so permissions taken over from the old file would show in the
    // check below.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Opened before the new key is written and kept open: this handle stays with the old file's
    // contents only if the new key goes into a different file.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    SessionFiles::writeKeyFile(path, QStringLiteral("-----BEGIN KEY-----\nsecret\n-----END KEY-----\n"));

    // Qt reports the rights of the current user beside those of the owner. They are masked out,
    // leaving owner, group and others to compare.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
        QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(readText(path), QStringLiteral("-----BEGIN KEY-----\nsecret\n-----END KEY-----\n"));
    // The reader's handle still shows the old file: the new key went into a new one.
    QCOMPARE(reader.readAll(), QByteArray("old key"));
}

void TestSessionFiles::unwritableFileIsSkipped()
{
    const QString missing = dir->filePath(QStringLiteral("no/such/dir/session.conf"));
    // No error comes back to check; the calls must simply return and leave nothing behind.
    SessionFiles::writeTextFile(missing, QStringLiteral("x"));
    SessionFiles::writeKeyFile(dir->filePath(QStringLiteral("no/such/dir/session.key")), QStringLiteral("x"));
    QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // Text that would normally be merged and filled in, so the writer has a result to store and
    // fails only at the file.
    SessionFiles::writeSessionConfig(missing, QStringLiteral("[A]\nkey=%SESSION_KEY%\nlayout=us\n"),
        QStringLiteral("A"), QStringLiteral("/k"), &store, exampleDesktop());
    QVERIFY(!QFileInfo::exists(missing));
    // The missing directories must not be created on the way either.
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("no"))));
}

HB_TEST_CORE_MAIN(TestSessionFiles)
#include "tst_sessionfiles.moc"

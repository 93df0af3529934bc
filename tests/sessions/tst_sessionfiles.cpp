#include "sessions/SessionFiles.h"
#include "support/FileContents.h"
#include "support/CoreTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>


using SessionFiles::DesktopGeometry;

namespace {

// The desktop of the worked example: a 40 pixel task bar, a window frame of 16 x 39 pixels.
DesktopGeometry exampleDesktop()
{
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

QVariantMap keyboard(const QString &locale, const QString &layout)
{
    return {{QStringLiteral("label"), locale}, {QStringLiteral("locale"), locale}, {QStringLiteral("layout"), layout},
        {QStringLiteral("win32-id"), QVariantList()}, {QStringLiteral("mac-id"), QVariantList()},
        {QStringLiteral("default"), QVariant()}};
}

QString group(const QString &name, const QString &command, bool withLayout = true)
{
    QString text = QStringLiteral("[%1]\nname=session %1\ncommand=%2\nwidth=640\nheight=480\nhost=lab.example\n")
                       .arg(name, command);
    if (withLayout)
        text += QStringLiteral("layout=us\ntype=pc105/us\n");
    return text;
}

// The configuration as the settings library rewrote it: merged values set through it with the
// UTF-8 codec, then every value read back with that codec, the placeholders filled and the
// whole written anew by a fresh QSettings without a codec.
QByteArray settingsLibraryRewrite(
    const QString &path, const QByteArray &portal, const QVariantMap &merged, const QString &keyPath)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    const int nul = portal.indexOf('\0');
    file.write(nul >= 0 ? portal.left(nul) : portal);
    file.close();
    if (!merged.isEmpty()) {
        QSettings config(path, QSettings::IniFormat);
        config.setIniCodec("UTF-8");
        for (auto it = merged.begin(); it != merged.end(); ++it)
            config.setValue(it.key(), it.value());
    }
    QList<QPair<QString, QVariant>> values;
    {
        QSettings config(path, QSettings::IniFormat);
        config.setIniCodec("UTF-8");
        for (const QString &key : config.allKeys()) {
            QVariant value = config.value(key);
            if (value.type() == QVariant::String)
                value = value.toString().replace("%SESSION_KEY%", keyPath).replace("%SSH_PROXY_KEYFILE%", keyPath);
            if (value.type() == QVariant::StringList)
                value = value.toStringList().replaceInStrings("%SESSION_KEY%", keyPath).replaceInStrings("%SSH_PROXY_KEYFILE%", keyPath);
            values.append({key, value});
        }
    }
    QFile::remove(path);
    {
        QSettings config(path, QSettings::IniFormat);
        for (const auto &value : values)
            config.setValue(value.first, value.second);
    }
    return readBytes(path);
}

} // namespace

class TestSessionFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void adjustSessionConfig_data();
    void adjustSessionConfig();
    void configWithoutLayoutIsLeftAlone();
    void textThatIsNotIniStaysAsSent();
    void substituteKeyPlaceholders_data();
    void substituteKeyPlaceholders();
    void oneRewriteAsTheSettingsLibraryWritesIt_data();
    void oneRewriteAsTheSettingsLibraryWritesIt();
    void keyFilePath_data();
    void keyFilePath();
    void keyFileIsOwnerOnlyAndNew();
    void unwritableFileIsSkipped();

private:
    QScopedPointer<QTemporaryDir> dir;
};

void TestSessionFiles::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

void TestSessionFiles::adjustSessionConfig_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QVariantMap>("expected"); // "group/key" -> value, "" when the key must be absent

    const QVariantMap untouched{{QStringLiteral("A/width"), QStringLiteral("640")},
        {QStringLiteral("A/height"), QStringLiteral("480")}};
    auto size = [](int width, int height) {
        return QVariantMap{{QStringLiteral("A/width"), QString::number(width)},
            {QStringLiteral("A/height"), QString::number(height)}};
    };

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
    QTest::addRow("VNC clamped to 1024 x 768")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1600, 1200)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("VNC")) << size(1024, 768);
    QTest::addRow("VNC below the clamp")
        << QVariantMap{{QStringLiteral("resolution"), resolution(800, 600)},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("vnc")) << size(800, 600);
    QTest::addRow("telnet takes the terminal geometry")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("columns"), 80},
               {QStringLiteral("rows"), 24}}
        << group(QStringLiteral("A"), QStringLiteral("telnet")) << size(80, 24);
    QTest::addRow("serial without stored columns")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("rows"), 30}}
        << group(QStringLiteral("A"), QStringLiteral("SERIAL")) << size(0, 30);
    QTest::addRow("telnet without stored resolution")
        << QVariantMap{{QStringLiteral("columns"), 80}, {QStringLiteral("rows"), 24}}
        << group(QStringLiteral("A"), QStringLiteral("telnet")) << untouched;

    // A desktop environment or a single program on a remote desktop of its own: the desktop
    // takes the chosen size, as the settings dialog promises.
    QVariantMap desktopCommand = size(1264, 945);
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
    QTest::addRow("TERMINAL without rootless is a desktop")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("columns"), 80},
               {QStringLiteral("accommodateResolution"), false}}
        << group(QStringLiteral("A"), QStringLiteral("TERMINAL")) << size(1280, 1024);
    QVariantMap rootless = untouched;
    rootless.insert(QStringLiteral("A/rootless"), QStringLiteral("true"));
    QTest::addRow("rootless session untouched")
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}}
        << group(QStringLiteral("A"), QStringLiteral("TERMINAL")) + QStringLiteral("rootless=true\n") << rootless;

    QTest::addRow("keyboard auto detect")
        << QVariantMap{{QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("auto"), QStringLiteral("auto"))}}
        << group(QStringLiteral("A"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("auto")}, {QStringLiteral("A/type"), QStringLiteral("auto")},
               {QStringLiteral("A/width"), QStringLiteral("640")}};
    QTest::addRow("keyboard entry without layout is not written")
        << QVariantMap{{QStringLiteral("keyboardLayout"), QVariantMap{{QStringLiteral("locale"), QStringLiteral("de")}}}}
        << group(QStringLiteral("A"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("us")}, {QStringLiteral("A/type"), QStringLiteral("pc105/us")}};
    QTest::addRow("keyboard type is written even where the template has none")
        << QVariantMap{{QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("fr-ch"), QStringLiteral("pc105/ch(fr)"))}}
        << QStringLiteral("[A]\ncommand=RDP\nlayout=\n")
        << QVariantMap{{QStringLiteral("A/layout"), QStringLiteral("fr-ch")}, {QStringLiteral("A/type"), QStringLiteral("pc105/ch(fr)")}};

    const QVariantMap both{{QStringLiteral("resolution"), resolution(1280, 1024)},
        {QStringLiteral("accommodateResolution"), false},
        {QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de"), QStringLiteral("pc105/de"))}};
    QTest::addRow("only the first group with a layout")
        << both << group(QStringLiteral("A"), QStringLiteral("RDP")) + group(QStringLiteral("B"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/width"), QStringLiteral("1280")}, {QStringLiteral("A/layout"), QStringLiteral("de")},
               {QStringLiteral("B/width"), QStringLiteral("640")}, {QStringLiteral("B/layout"), QStringLiteral("us")},
               {QStringLiteral("B/type"), QStringLiteral("pc105/us")}};
    QTest::addRow("groups without a layout are skipped and kept")
        << both
        << group(QStringLiteral("A"), QStringLiteral("RDP"), false) + group(QStringLiteral("B"), QStringLiteral("RDP"))
        << QVariantMap{{QStringLiteral("A/width"), QStringLiteral("640")}, {QStringLiteral("A/layout"), QString()},
               {QStringLiteral("A/host"), QStringLiteral("lab.example")}, {QStringLiteral("B/width"), QStringLiteral("1280")},
               {QStringLiteral("B/height"), QStringLiteral("1024")}, {QStringLiteral("B/layout"), QStringLiteral("de")},
               {QStringLiteral("B/host"), QStringLiteral("lab.example")}};

    // The clipboard: every group gets at most what the user allows, the portal never more.
    const QString clipboards = QStringLiteral("[A]\nlayout=de\nclipboard=both\n[B]\nclipboard=server\n[C]\nhost=x\n"
                                              "[D]\nclipboard=\"client,none\"\n");
    QTest::addRow("clipboard, user both: the portal's values stay")
        << QVariantMap{{QStringLiteral("clipboard"), QStringLiteral("both")}} << clipboards
        << QVariantMap{{QStringLiteral("A/clipboard"), QStringLiteral("both")},
               {QStringLiteral("B/clipboard"), QStringLiteral("server")}, {QStringLiteral("C/clipboard"), QString()}};
    QTest::addRow("clipboard, user only to the remote desktop")
        << QVariantMap{{QStringLiteral("clipboard"), QStringLiteral("client")}} << clipboards
        << QVariantMap{{QStringLiteral("A/clipboard"), QStringLiteral("client")},
               {QStringLiteral("B/clipboard"), QStringLiteral("none")}, {QStringLiteral("C/clipboard"), QStringLiteral("client")},
               {QStringLiteral("D/clipboard"), QStringLiteral("none")}};
    QTest::addRow("clipboard, user off")
        << QVariantMap{{QStringLiteral("clipboard"), QStringLiteral("none")}} << clipboards
        << QVariantMap{{QStringLiteral("A/clipboard"), QStringLiteral("none")},
               {QStringLiteral("B/clipboard"), QStringLiteral("none")}, {QStringLiteral("C/clipboard"), QStringLiteral("none")},
               {QStringLiteral("D/clipboard"), QStringLiteral("none")}};
}

void TestSessionFiles::adjustSessionConfig()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, config);
    QFETCH(QVariantMap, expected);

    {
        QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            store.setValue(it.key(), it.value());
    }
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    const QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    SessionFiles::writeSessionConfig(path, config, dir->filePath(QStringLiteral("session.key")), &store, exampleDesktop());

    QSettings result(path, QSettings::IniFormat);
    result.setIniCodec("UTF-8");
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString want = it.value().toString();
        if (want.isEmpty())
            QVERIFY2(!result.contains(it.key()), qPrintable(it.key()));
        else
            QCOMPARE(result.value(it.key()).toString(), want);
    }
}

void TestSessionFiles::configWithoutLayoutIsLeftAlone()
{
    const QString config = QStringLiteral("; portal comment\n[A]\ncommand=RDP\nwidth=640\nheight=480\n");
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    store.setValue(QStringLiteral("resolution"), resolution(1280, 1024));
    store.setValue(QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de"), QStringLiteral("pc105/de")));
    SessionFiles::writeSessionConfig(path, config, dir->filePath(QStringLiteral("session.key")), &store, exampleDesktop());
    const QSettings result(path, QSettings::IniFormat);
    QCOMPARE(result.allKeys(), (QStringList{QStringLiteral("A/command"), QStringLiteral("A/height"), QStringLiteral("A/width")}));
    QCOMPARE(result.value(QStringLiteral("A/width")).toString(), QStringLiteral("640"));
    QCOMPARE(result.value(QStringLiteral("A/height")).toString(), QStringLiteral("480"));
}

void TestSessionFiles::textThatIsNotIniStaysAsSent()
{
    const QString config = QStringLiteral("[A\nkey=%SESSION_KEY%\n");
    const QString path = dir->filePath(QStringLiteral("session.conf"));
    SessionFiles::writeSessionConfig(path, config, QStringLiteral("/k"), nullptr, exampleDesktop());
    QCOMPARE(readText(path), config);
}

void TestSessionFiles::substituteKeyPlaceholders_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QVariantMap>("expected");

    const QString key = QStringLiteral("/home/u/.harbent/x2go/sessions/2024-01-01-00-00-00/session.key");
    QTest::addRow("both placeholders")
        << QByteArray("[A]\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n") << key
        << QVariantMap{{QStringLiteral("A/key"), key}, {QStringLiteral("A/sshproxykeyfile"), key}};
    QTest::addRow("proxy key named twice")
        << QByteArray("[A]\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n[B]\nsshproxykeyfile=%SSH_PROXY_KEYFILE%") << key
        << QVariantMap{{QStringLiteral("A/sshproxykeyfile"), key}, {QStringLiteral("B/sshproxykeyfile"), key}};
    QTest::addRow("case-sensitive") << QByteArray("key=%session_key%\nproxy=%Ssh_Proxy_Keyfile%\n") << key
                                    << QVariantMap{{QStringLiteral("key"), QStringLiteral("%session_key%")},
                                           {QStringLiteral("proxy"), QStringLiteral("%Ssh_Proxy_Keyfile%")}};
    QTest::addRow("UTF-8 kept") << QByteArray("[A]\nname=B\xc3\xbcro\nkey=%SESSION_KEY%") << key
                                << QVariantMap{{QStringLiteral("A/name"), QStringLiteral("B\u00fcro")},
                                       {QStringLiteral("A/key"), key}};
    QTest::addRow("NUL ends the text") << QByteArray("key=%SESSION_KEY%\n\0rest=%SESSION_KEY%\n", 37) << key
                                       << QVariantMap{{QStringLiteral("key"), key}};
    // A home directory may hold what the INI form gives a meaning: the path stays one value
    // and the keys after it stay keys.
    const QMap<QString, QString> odd{{QStringLiteral("comma"), QStringLiteral("/home/a,b/s/session.key")},
        {QStringLiteral("semicolon"), QStringLiteral("/home/a;b/s/session.key")},
        {QStringLiteral("double quote"), QStringLiteral("/home/a\"b/s/session.key")},
        {QStringLiteral("equals and blanks"), QStringLiteral("/home/a = b /s/session.key")},
        {QStringLiteral("backslash and non-ASCII"), QStringLiteral("/home/J\u00fcrgen\\x/\u65e5/session.key")}};
    for (auto it = odd.begin(); it != odd.end(); ++it) {
        QTest::addRow("key path with %s", qPrintable(it.key()))
            << QByteArray("[A]\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\nafter=1\n") << it.value()
            << QVariantMap{{QStringLiteral("A/key"), it.value()}, {QStringLiteral("A/sshproxykeyfile"), it.value()},
                   {QStringLiteral("A/after"), QStringLiteral("1")}};
    }
}

void TestSessionFiles::substituteKeyPlaceholders()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, keyPath);
    QFETCH(QVariantMap, expected);

    const QString path = dir->filePath(QStringLiteral("session.conf"));
    SessionFiles::writeSessionConfig(path, QString::fromUtf8(config), keyPath, nullptr, exampleDesktop());
    QFile file(path);
    // The session program reads the file with the settings library, with or without a codec
    // of its own; both must read the same values.
    for (const char *codec : {"", "UTF-8"}) {
        QSettings read(path, QSettings::IniFormat);
        if (*codec)
            read.setIniCodec(codec);
        QVariantMap values;
        for (const QString &key : read.allKeys())
            values.insert(key, read.value(key));
        QCOMPARE(values, expected);
    }
    // Nothing outside ASCII in the file: any reader gets the same characters.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

void TestSessionFiles::oneRewriteAsTheSettingsLibraryWritesIt_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QVariantMap>("merged"); // what the settings set in the configuration

    const QString key = QStringLiteral("/home/u/.harbent/x2go/sessions/2024-01-01-00-00-00/session.key");
    const QString session = QStringLiteral("[lab]\nname=Lab\ncommand=RDP\nlayout=us\ntype=pc105/us\nwidth=800\n"
                                           "height=600\nkey=%SESSION_KEY%\nsshproxykeyfile=%SSH_PROXY_KEYFILE%\n");
    QTest::addRow("session, no settings") << session.toUtf8() << key << QVariantMap() << QVariantMap();
    QTest::addRow("session, settings merged")
        << session.toUtf8() << key
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)},
               {QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("de-ch"), QStringLiteral("pc105/ch"))}}
        << QVariantMap{{QStringLiteral("lab/width"), 1264}, {QStringLiteral("lab/height"), 945},
               {QStringLiteral("lab/layout"), QStringLiteral("de-ch")}, {QStringLiteral("lab/type"), QStringLiteral("pc105/ch")}};
    QTest::addRow("terminal geometry, keyboard type added")
        << QByteArray("[t]\ncommand=TELNET\nlayout=\nwidth=1\n") << key
        << QVariantMap{{QStringLiteral("resolution"), resolution(1280, 1024)}, {QStringLiteral("columns"), 132},
               {QStringLiteral("rows"), 43},
               {QStringLiteral("keyboardLayout"), keyboard(QStringLiteral("auto"), QStringLiteral("auto"))}}
        << QVariantMap{{QStringLiteral("t/width"), 132u}, {QStringLiteral("t/height"), 43u},
               {QStringLiteral("t/layout"), QStringLiteral("auto")}, {QStringLiteral("t/type"), QStringLiteral("auto")}};
    QTest::addRow("comments, General and general sections")
        << QByteArray("; portal comment\ntop=1\n# another\n[zeta]\na=1\n[%General]\nx=2\n[general]\ny=3\n"
                      "[General]\nz=4\n[Alpha]\nb=5\n[B b]\nk=6\n[B]\nk=7\n")
        << key << QVariantMap() << QVariantMap();
    QTest::addRow("nested keys") << QByteArray("[a]\nb\\c=1\n[a/b]\nd=2\n[q]\nr/s=3\n") << key << QVariantMap()
                                 << QVariantMap();
    QTest::addRow("keys with blanks, percent signs and non-ASCII")
        << QByteArray("[s t]\nwith blank=1\nper%25cent=2\nB\xc3\xbcro=3\n%U65E5=4\n[%E9t%E9]\nk=5\n") << key
        << QVariantMap() << QVariantMap();
    QTest::addRow("values that need quotes or escapes")
        << QByteArray("[v]\na=\" both \"\nb=\"x;y\"\nc=\"x=y\"\nd=say \\\"hi\\\"\ne=C:\\\\dir\n"
                      "f=\\x1\\t\\x7f\ng=\\0end\nh=\ni=@foo\nj=@@bar\nk=a@b\n")
        << key << QVariantMap() << QVariantMap();
    QTest::addRow("non-ASCII values")
        << QByteArray("[n]\na=B\xc3\xbcro\nb=\xc3\xa9" "a9\nc=\xe2\x82\xac\nd=\xf0\x9f\x98\x80 x\ne=\xc3\xa9\xc3\xa9" "f\n")
        << key << QVariantMap() << QVariantMap();
    QTest::addRow("lists")
        << QByteArray("[l]\na=x, y, z\nb=one,\nc=\"p, q\", r\nd=%SESSION_KEY%, %SSH_PROXY_KEYFILE%\ne=@@at, b\n") << key
        << QVariantMap() << QVariantMap();
    QTest::addRow("key path with comma, double quote and blanks")
        << session.toUtf8() << QStringLiteral("/home/a,b/\"q\" x;y/s/session.key") << QVariantMap() << QVariantMap();
    QTest::addRow("NUL ends the text")
        << QByteArray("[a]\nkey=%SESSION_KEY%\n\0[b]\nrest=1\n", 36) << key << QVariantMap() << QVariantMap();
    QTest::addRow("binary form: size")
        << QByteArray("[a]\nsize=@Size(1 2)\nkey=%SESSION_KEY%\nname=B\xc3\xbcro\n") << key << QVariantMap()
        << QVariantMap();
    QTest::addRow("binary form in a list")
        << QByteArray("[a]\nlist=@Size(1 2), x\nkey=%SESSION_KEY%\n") << key << QVariantMap() << QVariantMap();
}

void TestSessionFiles::oneRewriteAsTheSettingsLibraryWritesIt()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, keyPath);
    QFETCH(QVariantMap, settings);
    QFETCH(QVariantMap, merged);

    QTemporaryDir referenceDir;
    const QByteArray expected
        = settingsLibraryRewrite(referenceDir.filePath(QStringLiteral("session.conf")), config, merged, keyPath);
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
        SessionFiles::writeSessionConfig(
            path, QString::fromUtf8(config), keyPath, settings.isEmpty() ? nullptr : &store, exampleDesktop());
        QCOMPARE(readBytes(path), expected);
    }
    // No lock or temporary file left behind.
    QStringList files = QDir(dir->path()).entryList(QDir::Files);
    files.removeAll(QStringLiteral("settings.ini"));
    QCOMPARE(files, QStringList{QStringLiteral("session.conf")});
}

void TestSessionFiles::keyFilePath_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");
    QTest::addRow("forward slashes") << QStringLiteral("/home/u/.harbent/x2go/sessions/d")
                                     << QStringLiteral("/home/u/.harbent/x2go/sessions/d/session.key");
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
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));

    SessionFiles::writeKeyFile(path, QStringLiteral("-----BEGIN KEY-----\nsecret\n-----END KEY-----\n"));

    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
        QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(readText(path), QStringLiteral("-----BEGIN KEY-----\nsecret\n-----END KEY-----\n"));
    // The reader's handle still shows the old file: the new key went into a new one.
    QCOMPARE(reader.readAll(), QByteArray("old key"));
}

void TestSessionFiles::unwritableFileIsSkipped()
{
    const QString missing = dir->filePath(QStringLiteral("no/such/dir/session.conf"));
    SessionFiles::writeTextFile(missing, QStringLiteral("x"));
    SessionFiles::writeKeyFile(dir->filePath(QStringLiteral("no/such/dir/session.key")), QStringLiteral("x"));
    QSettings store(dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    SessionFiles::writeSessionConfig(missing, QStringLiteral("[A]\nkey=%SESSION_KEY%\nlayout=us\n"), QStringLiteral("/k"),
        &store, exampleDesktop());
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("no"))));
}

HB_TEST_CORE_MAIN(TestSessionFiles)
#include "tst_sessionfiles.moc"

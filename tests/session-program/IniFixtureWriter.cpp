// Writes INI files with QSettings exactly as the client writes session.conf, and reads them back
// as the client does, for the session program's reader tests:
//   ini-fixture-writer <table.json> <out.ini> [<codec>]   table: [{"group", "key", "value"}, ...]
//   ini-fixture-writer --read <file.ini> [<codec>]       prints {"group/key": value, ...}
// A value is a string or a list of strings.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

int readBack(const QString &path, const QString &codec)
{
    QSettings ini(path, QSettings::IniFormat);
    if (!codec.isEmpty())
        ini.setIniCodec(codec.toLatin1().constData());
    QJsonObject read;
    const QStringList keys = ini.allKeys();
    for (const QString &key : keys)
        read.insert(key, QJsonValue::fromVariant(ini.value(key)));
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    out.write(QJsonDocument(read).toJson());
    return 0;
}

int write(const QString &tablePath, const QString &path, const QString &codec)
{
    QFile table(tablePath);
    if (!table.open(QIODevice::ReadOnly))
        return 2;
    const QJsonArray rows = QJsonDocument::fromJson(table.readAll()).array();
    QFile::remove(path);
    QSettings ini(path, QSettings::IniFormat);
    if (!codec.isEmpty())
        ini.setIniCodec(codec.toLatin1().constData());
    for (const QJsonValue &row : rows) {
        const QJsonObject entry = row.toObject();
        const QString key = entry.value(QStringLiteral("group")).toString() + QLatin1Char('/')
            + entry.value(QStringLiteral("key")).toString();
        const QJsonValue value = entry.value(QStringLiteral("value"));
        if (value.isArray())
            ini.setValue(key, value.toVariant().toStringList());
        else
            ini.setValue(key, value.toString());
    }
    ini.sync();
    return ini.status() == QSettings::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString codec = args.value(3);
    if (args.at(1) == QLatin1String("--read"))
        return readBack(args.at(2), codec);
    return write(args.at(1), args.at(2), codec);
}

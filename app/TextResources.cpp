#include "app/TextResources.h"

#include <QFile>
#include <QTextStream>

QStringList readLines(const QString &path)
{
    QStringList lines;
    QFile file(path);
    // Not in text mode: that drops every carriage return, also one inside a line. The
    // stream itself removes LF and CRLF line ends.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line))
        lines.append(line);
    return lines;
}

QString versionFromBytes(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    QString text = QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
    text.remove(QLatin1Char('\n'));
    return text.trimmed();
}

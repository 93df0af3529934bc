#include "core/TextResources.h"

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

QByteArray upToFirstNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

QString versionFromBytes(const QByteArray &bytes)
{
    QString text = QString::fromLatin1(upToFirstNul(bytes));
    text.remove(QLatin1Char('\n'));
    return text.trimmed();
}

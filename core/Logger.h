#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QTextStream>

// Writes time-stamped lines to one file and echoes them to standard output and the debugger.
class Logger
{
public:
    explicit Logger(const QString &path);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    void writeLine(const QString &text);
    bool isOpen() const { return stream != nullptr; }

private:
    QString path;
    QFile *file = nullptr;
    QTextStream *stream = nullptr;
    QMutex mutex;
};

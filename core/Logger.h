#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>

// Writes time-stamped lines to one file and echoes them to standard output and the debugger.
// Every line is one line: control characters in a text are written escaped, so no text can
// end a line early or forge another one.
class Logger
{
public:
    enum class Opening {
        AtOnce, // the file is opened (and emptied) by the constructor
        OnFirstWrite, // the file is opened (and emptied) when the first line comes
    };

    explicit Logger(const QString &path, Opening opening = Opening::AtOnce);
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Writes one line to all sinks and flushes them.
    void writeLine(const QString &text);
    // Queues one line; it reaches the sinks with the next flush() or writeLine(), in order.
    // For bursts: one write per burst instead of one per line.
    void appendLine(const QString &text);
    void flush();

    bool isOpen() const { return file->isOpen(); }

    // `text` with every control character but the tab (and every Unicode line or paragraph
    // separator) replaced by a visible escape: "\n", "\r", "\xHH", "\uHHHH".
    static QString escaped(const QString &text);
    // A value from outside (a page, a child) as it is logged: at most `maxLength` characters,
    // a longer one cut and followed by its full length.
    static QString shortened(const QString &text, int maxLength = 200);

private:
    void openFile();
    void appendLocked(const QString &text);
    void flushLocked();

    QString path;
    QFile *file = nullptr;
    bool openAttempted = false;
    QByteArray pending;
    qint64 stampSecond = -1;
    QByteArray stamp;
    QMutex mutex;
};

#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every log message while it lives, passing each on to the handler before it.
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();

    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    bool contains(const QString &text) const; // some message contains text
    void clear();
    QStringList messages() const;

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text);
};

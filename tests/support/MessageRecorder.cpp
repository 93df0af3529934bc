/*
 * Collects log messages in a file-level list, because a Qt message handler is a plain function
 * without an object. The constructor installs record() and the destructor puts the saved handler
 * back. The mutex guards the list, as messages can come from several threads.
 */
#include "support/MessageRecorder.h"

#include <QMutex>

namespace {
QtMessageHandler previousHandler = nullptr;
QMutex mutex;
QStringList recorded;
} // namespace

MessageRecorder::MessageRecorder()
{
    previousHandler = qInstallMessageHandler(record);
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(previousHandler);
}

void MessageRecorder::record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // The lock ends with this block, so the previous handler runs without holding the mutex.
        QMutexLocker locker(&mutex);
        recorded.append(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

bool MessageRecorder::contains(const QString &text) const
{
    QMutexLocker locker(&mutex);
    for (const QString &message : recorded) {
        if (message.contains(text))
            return true;
    }
    return false;
}

void MessageRecorder::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}

QStringList MessageRecorder::messages() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

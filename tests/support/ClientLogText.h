#pragma once

#include "app/Paths.h"

#include <QFile>
#include <QString>

// The whole client.log of the running test's home as written so far. Messages logged inside
// test functions reach it once initTestCase() called logTestMessagesToClientLog().
inline QString clientLogText()
{
    QFile file(Paths::logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

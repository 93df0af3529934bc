#pragma once

#include "core/Paths.h"
#include "support/FileContents.h"

#include <QString>

// The whole client.log of the running test's home as written so far. Messages logged inside
// test functions reach it once initTestCase() called logTestMessagesToClientLog().
inline QString clientLogText()
{
    return readText(Paths::logFilePath());
}

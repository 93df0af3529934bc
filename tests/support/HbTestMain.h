#pragma once

#include "app/HbClientApp.h"
#include "core/MessageHandler.h"
#include "support/CoreTestMain.h"
#include "support/TestHome.h"

#include <QTest>

#include <vector>

// Runs a test class inside a real HbClientApp that lives in a temporary home.
// "--multiple" keeps parallel test processes from refusing each other, "--skip-update"
// keeps the update check quiet. Extra arguments come from the test's own command line.
#define HB_TEST_APP_MAIN(TestObject)                                                     \
    int main(int argc, char *argv[])                                                     \
    {                                                                                    \
        TestHome home;                                                                   \
        std::vector<char *> args(argv, argv + argc);                                     \
        char multiple[] = "--multiple";                                                  \
        char skipUpdate[] = "--skip-update";                                             \
        args.insert(args.begin() + 1, {multiple, skipUpdate});                           \
        int appArgc = static_cast<int>(args.size());                                     \
        args.push_back(nullptr);                                                         \
        HbClientApp app(appArgc, args.data());                                           \
        qInstallMessageHandler(messageHandler);                                          \
        TestObject tc;                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                       \
        return QTest::qExec(&tc, argc, argv);                                            \
    }


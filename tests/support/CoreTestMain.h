#pragma once

#include "support/TestHome.h"

#include <QCoreApplication>
#include <QTest>

// Runs a test class of the core layer: no application object, no GUI, a temporary home.
#define HB_TEST_CORE_MAIN(TestObject)                                                    \
    int main(int argc, char *argv[])                                                     \
    {                                                                                    \
        TestHome home;                                                                   \
        QCoreApplication app(argc, argv);                                                \
        TestObject tc;                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                       \
        return QTest::qExec(&tc, argc, argv);                                            \
    }

#pragma once

#include "core/MessageHandler.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QTest>

// QtTest replaces the message handler while tests run; call this in initTestCase() of a
// test that reads client.log, so messages reach the client log and the test log both.
inline void logTestMessagesToClientLog()
{
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        messageHandler(type, context, text);
        if (previous)
            previous(type, context, text);
    });
}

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

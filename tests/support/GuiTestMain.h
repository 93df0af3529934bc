#pragma once

#include "core/MessageHandler.h"
#include "support/CoreTestMain.h"
#include "support/TestClientContext.h"
#include "support/TestHome.h"

#include <QApplication>
#include <QTest>

// Runs a test class of the browser or the dialogs on a QApplication with a TestClientContext
// in a temporary home: the classes under test get what they need from the context, as they
// get it from the application object in the client.
#define HB_TEST_GUI_MAIN(TestObject)                                                     \
    int main(int argc, char *argv[])                                                     \
    {                                                                                    \
        TestHome home;                                                                   \
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);                            \
        QApplication app(argc, argv);                                                    \
        TestClientContext context;                                                       \
        qInstallMessageHandler(messageHandler);                                          \
        TestObject tc;                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                       \
        return QTest::qExec(&tc, argc, argv);                                            \
    }

#pragma once

#include <QString>
#include <QtGlobal>

// QTest::qExec replaces the message handler that HB_TEST_APP_MAIN installs, so by default
// nothing logged inside a test function reaches client.log. While a ClientLogTap lives,
// every message goes through the program's own handler (into client.log) and on to the
// test framework's handler as before.
//
//     void TestX::initTestCase() { tap = std::make_unique<ClientLogTap>(); }
//     ...
//     QTRY_VERIFY(ClientLogTap::contents().contains("ssl errors occured: 2"));
class ClientLogTap
{
public:
    ClientLogTap();
    ~ClientLogTap();

    ClientLogTap(const ClientLogTap &) = delete;
    ClientLogTap &operator=(const ClientLogTap &) = delete;

    // The whole client.log as written so far.
    static QString contents();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static QtMessageHandler previous;
};

/*
 * Finds a wine program, prepares a prefix with it and stops that prefix's server. boot() changes
 * the environment of the whole test process, and programs started later inherit it, which is how
 * endServer() reaches the right server.
 */
#include "support/WinePrefix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

QString WinePrefix::findWine()
{
    QString wine = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    // Given a directory list, findExecutable searches only there and not on PATH.
    if (wine.isEmpty())
        wine = QStandardPaths::findExecutable(QStringLiteral("wine64"), {QStringLiteral("/usr/lib/wine")});
    if (wine.isEmpty())
        wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    return wine;
}

void WinePrefix::boot(const QString &wineProgram)
{
    wine = wineProgram;
    // A failing QVERIFY returns from boot() at once, so booted stays false.
    QVERIFY(root.isValid());
    qputenv("WINEPREFIX", QDir(root.path()).filePath(QStringLiteral("prefix")).toUtf8());
    qputenv("WINEDEBUG", "-all");
    // Disabling these two libraries keeps wineboot from offering to install Mono and Gecko.
    qputenv("WINEDLLOVERRIDES", "mscoree,mshtml=");
    qputenv("HOME", root.path().toUtf8());
    qunsetenv("DISPLAY");
    QProcess boot;
    boot.setProcessChannelMode(QProcess::MergedChannels);
    boot.start(wine, {QStringLiteral("wineboot"), QStringLiteral("--init")});
    QVERIFY2(boot.waitForFinished(180000), "wineboot did not finish");
    QVERIFY2(boot.exitCode() == 0, boot.readAll().constData());
    booted = true;
}

void WinePrefix::endServer()
{
    if (!booted)
        return;
    QProcess server;
    server.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // The server beside the chosen wine is preferred, as it belongs to the same installation;
    // otherwise PATH decides.
    const QString wineserver = QFileInfo(wine).absolutePath() + QStringLiteral("/wineserver");
    server.start(QFile::exists(wineserver) ? wineserver : QStringLiteral("wineserver"), {QStringLiteral("-k")});
    server.waitForFinished(30000);
}

#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// A private X server (Xvfb) with one screen of the given size, for starting a child process
// on a screen other than the test's own:
//
//     VirtualScreen screen(QSize(1280, 800));
//     QVERIFY2(screen.isRunning(), "Xvfb did not start");
//     environment.insert("DISPLAY", screen.display());
//     environment.insert("QT_QPA_PLATFORM", "xcb");
//
// The server picks a free display number itself (-displayfd), so parallel tests never
// collide; it listens on no TCP port and ends when the object is destroyed.
class VirtualScreen
{
public:
    explicit VirtualScreen(const QSize &size);
    ~VirtualScreen();

    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;

    bool isRunning() const { return !displayName.isEmpty(); }
    QString display() const { return displayName; } // ":<n>"

private:
    QProcess server;
    QString displayName;
};

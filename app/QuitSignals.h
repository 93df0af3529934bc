#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

// Turns the signals that ask the program to end (desktop logout, Ctrl+C, kill) into an
// orderly quit, so that sessions end with their processes and a pending cookie save is
// written. Also saves the cookies when the desktop session asks the program to commit its
// data. Inactive where the platform has no such signals.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool isActive() const { return notifier != nullptr; }

private:
    void slotSignalArrived();
    void slotCommitData();

    int fds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    QTimer *quitAgain = nullptr;
};

#pragma once

#include <QObject>
#include <QString>

// One check of the connection test. Concrete entries decide how the check is done and
// report its outcome through setState(); a running check is never started twice.
class HbCheckEntry : public QObject
{
    Q_OBJECT

public:
    enum State { Unknown = 0, Checking = 1, Succeeded = 2, Failed = 3 };
    Q_ENUM(State)

    HbCheckEntry(const QString &name, QObject *parent = nullptr);

    QString name() const { return entryName; }
    State state() const { return currentState; }
    // Succeeded or failed: nothing more will happen until the next check().
    bool isDone() const { return currentState == Succeeded || currentState == Failed; }

    virtual QString label() const = 0;
    virtual QString failureHint() const = 0;
    // Why the last check failed, in a few words ("connection refused"); empty when unknown.
    virtual QString failureReason() const { return QString(); }

signals:
    void stateChanged(HbCheckEntry::State oldState, HbCheckEntry::State newState);

public slots:
    void check();

protected:
    // Starts the concrete check and returns at once; the outcome arrives through setState().
    virtual void doCheck() = 0;
    void setState(HbCheckEntry::State newState);

private:
    QString entryName;
    State currentState = Unknown;
};

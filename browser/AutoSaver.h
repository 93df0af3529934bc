#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

// Calls the parent's slot "save" a little while after changes stop, so a burst of
// changes costs one write; a steady stream still saves every maxWait milliseconds.
class AutoSaver : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultSaveDelay = 3000;
    static constexpr int defaultMaxWait = 15000;

    explicit AutoSaver(QObject *parent, int saveDelay = defaultSaveDelay, int maxWait = defaultMaxWait);
    ~AutoSaver() override;

    void saveIfNecessary();

public slots:
    void changeOccurred();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer timer;
    QElapsedTimer firstChange;
    int saveDelay;
    int maxWait;
};

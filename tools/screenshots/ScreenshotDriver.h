#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class HbMainWindow;
class HbNoticeBar;
class QWidget;

// Walks the running client through the views shown in the documentation and saves
// each one as a PNG: the main window on the demo portal with a session up, the
// settings dialog, the about box and the licences window. Driven by a timer, so the
// modal dialogs that the client runs in their own event loops are handled too.
class ScreenshotDriver : public QObject
{
    Q_OBJECT

public:
    // window: the client's main window, asked for when a step needs it.
    ScreenshotDriver(const QString &outputDir, std::function<HbMainWindow *()> window, QObject *parent = nullptr);

    void start();
    int failures() const { return failed; }

private slots:
    void slotTick();

private:
    struct Step
    {
        QString group; // a step that gives up skips the rest of its group
        QString name;
        int timeoutMs;
        std::function<bool()> attempt; // true when done
    };

    void addSteps();
    HbMainWindow *mainWindow() const { return window(); }
    QVariant evaluate(const QString &script) const;
    bool save(QWidget *widget, const QString &fileName);
    QWidget *topLevelNamed(const QString &classOrTitle) const;
    // The notice bar of the main window's page, once it has one.
    HbNoticeBar *noticeBar() const;
    void closeWidget(QWidget *widget);

    QDir outputDir;
    std::function<HbMainWindow *()> window;
    QTimer ticker;
    QElapsedTimer stepClock;
    std::vector<Step> steps;
    size_t current = 0;
    int failed = 0;
    QPointer<QWidget> aboutBox;
    QPointer<QWidget> licensesWindow;
    QPointer<QWidget> quitBox;
};

#pragma once

#include "browser/HbNoticeLine.h"

#include <QFrame>
#include <QStringList>
#include <QVector>

#include <functional>

class QScrollArea;
class QUrl;
class QVBoxLayout;

// Tells the user, without stopping them, what became of a download or of an address the
// system was asked to open: a bar along the bottom of the web view it concerns, one line
// per notice, each closed on its own; the oldest lines give way to new ones, except lines
// of something still going on. Once that view is gone the lines stand in a small window
// of their own.
class HbNoticeBar : public QFrame
{
    Q_OBJECT

public:
    // The bar of view, made on first use; with no view, the window of its own.
    static HbNoticeBar *of(QWidget *view);

    HbNoticeLine *addLine(HbNoticeLine::Kind kind, const QString &text);
    // "Saved <name> to <folder>", with Show folder, and Open unless mayOpen is false; note
    // follows as a sentence of its own. Opening from here is the user's own action.
    HbNoticeLine *addSaved(const QString &file, bool mayOpen, const QString &note = QString());
    // Turns line (of any bar) into the line of a saved file, as addSaved makes it.
    static void showSaved(HbNoticeLine *line, const QString &file, bool mayOpen, const QString &note = QString());
    // "Not opened: <reason>", and Open in browser, which hands url to the system as the
    // user's own action. A line for the same address already shown is not repeated.
    HbNoticeLine *addRefusedAddress(const QString &text, const QUrl &url);
    // A button of a line: its text and what it does; the line stays.
    struct Action {
        QString text;
        std::function<void()> run;
    };
    HbNoticeLine *addProblem(const QString &text, const QVector<Action> &actions = {});

    QStringList texts() const;
    QList<HbNoticeLine *> noticeLines() const;

    // Lines kept that no longer stand for anything going on.
    static const int linesKept = 5;
    // What the line of a saved file adds when the system has no application for it.
    static QString nothingOpensFile();
    // What the bar says when the system has no application for an address.
    static QString nothingOpens(const QUrl &url);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit HbNoticeBar(QWidget *view);
    void removeLine(QWidget *line);
    int heightAt(int width) const;
    void place();

    QWidget *view;
    QScrollArea *scrollArea;
    QWidget *content;
    QVBoxLayout *lines;
};

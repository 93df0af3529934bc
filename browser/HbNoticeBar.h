#pragma once

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>

class QUrl;
class QVBoxLayout;

// Tells the user, without stopping them, what became of a download or of an address the
// system was asked to open: a bar along the bottom of the web view it concerns, one line
// per notice, each closed on its own; the oldest lines give way to new ones. Once that
// view is gone the lines stand in a small window of their own.
class HbNoticeBar : public QFrame
{
    Q_OBJECT

public:
    // The bar of view, made on first use; with no view, the window of its own.
    static HbNoticeBar *of(QWidget *view);

    // "Saved <name> to <folder>", with Show folder, and Open unless mayOpen is false; note
    // follows as a sentence of its own. Opening from here is the user's own action.
    void addSaved(const QString &file, bool mayOpen, const QString &note = QString());
    // A button of a line: its text and what it does; the line stays.
    struct Action {
        QString text;
        std::function<void()> run;
    };
    void addProblem(const QString &text, const QVector<Action> &actions = {});
    // A line that stands for something going on (downloads waiting for their server): set
    // again under the same key it changes in place; an empty text removes it.
    void setStatus(const QString &key, const QString &text);

    QStringList texts() const;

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
    QWidget *addLine(bool problem, const QString &text, const QVector<Action> &actions = {});
    void removeLine(QWidget *line);
    int heightAt(int width) const;
    void place();

    QWidget *view;
    QVBoxLayout *lines;
    QHash<QString, QPointer<QWidget>> statusLines;
};

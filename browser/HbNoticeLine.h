#pragma once

#include <QWidget>

#include <functional>

class QPushButton;
namespace Ui {
class NoticeLine;
}

// One line of a notice bar: an icon, a sentence, a progress bar while something is going on,
// buttons for what the user may do about it, and a button that closes the line.
class HbNoticeLine : public QWidget
{
    Q_OBJECT

public:
    enum Kind { Information, Problem };

    HbNoticeLine(Kind kind, const QString &text, QWidget *parent = nullptr);
    ~HbNoticeLine() override;

    QString text() const;
    void setText(const QString &text);
    void setKind(Kind kind);

    // Shows done of total; a total below 0 (nothing announced) shows the bar as busy.
    void setProgress(qint64 done, qint64 total);
    void hideProgress();

    // A button before the close button; objectName names it for tests and style sheets.
    QPushButton *addButton(const QString &objectName, const QString &label, const std::function<void()> &clicked);
    void removeButtons();

    // A line that stands for something still going on: the user ends that with one of the
    // line's buttons, not by closing the line, and newer lines do not push it out.
    void setPinned(bool pinned);
    bool isPinned() const { return pinned; }

signals:
    void closeClicked();

private:
    Ui::NoticeLine *form;
    bool pinned = false;
};

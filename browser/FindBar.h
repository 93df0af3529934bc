#pragma once

#include <QWidget>

class QWebPage;

namespace Ui {
class FindBar;
}

// The search field that floats in the top-right corner of a web view.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    FindBar(QWebPage *page, QWidget *parent);
    ~FindBar() override;

signals:
    void findFinished();

public slots:
    void startFind();
    void finishFind();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void slotLoadFinished();
    void on_lineEdit_textChanged(const QString &text);

private:
    void refreshHighlights();

    QWebPage *page;
    bool active = false;
    Ui::FindBar *ui;
};

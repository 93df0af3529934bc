/*
 * Searches the page for the text in the field and highlights its matches. Edits and finished page
 * loads renew the highlights while a search is active, between startFind() and finishFind();
 * Return and Shift+Return step through the matches.
 */
#include "browser/FindBar.h"

#include "ui_FindBar.h"

#include <QKeyEvent>
#include <QWebPage>

FindBar::FindBar(QWebPage *page, QWidget *parent)
    : QWidget(parent)
    , page(page)
    , ui(new Ui::FindBar)
{
    ui->setupUi(this);
    connect(page, &QWebPage::loadFinished, this, &FindBar::slotLoadFinished);
}

FindBar::~FindBar()
{
    delete ui;
}

void FindBar::startFind()
{
    active = true;
    ui->lineEdit->selectAll();
    ui->lineEdit->setFocus();
    refreshHighlights();
}

void FindBar::finishFind()
{
    active = false;
    page->findText(QString(), QWebPage::HighlightAllOccurrences);
    emit findFinished();
}

void FindBar::refreshHighlights()
{
    if (!active)
        return;
    // An empty search clears the old highlights; without it those of the previous text would stay
    // beside the new ones.
    page->findText(QString(), QWebPage::HighlightAllOccurrences);
    page->findText(ui->lineEdit->text(), QWebPage::HighlightAllOccurrences);
}

void FindBar::slotLoadFinished()
{
    refreshHighlights();
}

void FindBar::on_lineEdit_textChanged(const QString &)
{
    refreshHighlights();
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad carries the keypad modifier, which would make the exact comparison
    // with Shift fail.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && modifiers == Qt::ShiftModifier)
        page->findText(ui->lineEdit->text(), QWebPage::FindBackward | QWebPage::FindWrapsAroundDocument);
    else if (event->key() == Qt::Key_Escape)
        finishFind();
    else if (returnKey)
        page->findText(ui->lineEdit->text(), QWebPage::FindWrapsAroundDocument);
    else
        QWidget::keyPressEvent(event);
}

#include "browser/HbNoticeLine.h"

#include "ui_NoticeLine.h"

#include <QPushButton>
#include <QStyle>

HbNoticeLine::HbNoticeLine(Kind kind, const QString &text, QWidget *parent)
    : QWidget(parent)
    , form(new Ui::NoticeLine)
{
    form->setupUi(this);
    setKind(kind);
    setText(text);
    form->closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, this));
    // Hidden on a pinned line, its place kept: the buttons of all lines stay in one column.
    QSizePolicy keepPlace = form->closeButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    form->closeButton->setSizePolicy(keepPlace);
    connect(form->closeButton, &QToolButton::clicked, this, &HbNoticeLine::closeClicked);
}

HbNoticeLine::~HbNoticeLine()
{
    delete form;
}

QString HbNoticeLine::text() const
{
    return form->noticeText->text();
}

void HbNoticeLine::setText(const QString &text)
{
    form->noticeText->setText(text);
    form->noticeText->setToolTip(text);
}

void HbNoticeLine::setKind(Kind kind)
{
    const QStyle::StandardPixmap icon
        = kind == Problem ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    form->noticeIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
}

void HbNoticeLine::setProgress(qint64 done, qint64 total)
{
    QProgressBar *bar = form->noticeProgress;
    if (total < 0) {
        bar->setRange(0, 0);
    } else {
        // In thousandths: a progress bar counts in int, a download in bytes.
        bar->setRange(0, 1000);
        bar->setValue(total == 0 ? 1000 : int(qBound<qint64>(0, done, total) * 1000 / total));
    }
    bar->show();
}

void HbNoticeLine::hideProgress()
{
    form->noticeProgress->hide();
}

QPushButton *HbNoticeLine::addButton(
    const QString &objectName, const QString &label, const std::function<void()> &clicked)
{
    auto *button = new QPushButton(label, this);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, clicked);
    form->buttonLayout->addWidget(button);
    button->show(); // now, not once the layout gets to it
    return button;
}

void HbNoticeLine::removeButtons()
{
    while (QLayoutItem *item = form->buttonLayout->takeAt(0)) {
        if (QWidget *button = item->widget()) {
            // Possibly the button being clicked: it goes once its signal has been handled.
            button->hide();
            button->setParent(nullptr);
            button->deleteLater();
        }
        delete item;
    }
}

void HbNoticeLine::setPinned(bool pinned)
{
    this->pinned = pinned;
    form->closeButton->setVisible(!pinned);
}

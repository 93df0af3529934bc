#include "browser/HbNoticeBar.h"

#include "browser/SystemOpener.h"
#include "ui_NoticeLine.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char barName[] = "noticeBar";
// Width of the window that holds the notices once their view is gone.
const int ownWindowWidth = 560;

QPointer<HbNoticeBar> &barWithoutView()
{
    static QPointer<HbNoticeBar> bar;
    return bar;
}
} // namespace

HbNoticeBar::HbNoticeBar(QWidget *view)
    : QFrame(view)
    , view(view)
{
    setObjectName(QLatin1String(barName));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(0);
    if (view) {
        view->installEventFilter(this);
    } else {
        setWindowFlags(Qt::Window);
        setWindowTitle(tr("Downloads"));
        setAttribute(Qt::WA_DeleteOnClose);
        resize(ownWindowWidth, sizeHint().height());
    }
}

HbNoticeBar *HbNoticeBar::of(QWidget *view)
{
    if (!view) {
        if (!barWithoutView())
            barWithoutView() = new HbNoticeBar(nullptr);
        return barWithoutView();
    }
    if (auto *bar = view->findChild<HbNoticeBar *>(QLatin1String(barName), Qt::FindDirectChildrenOnly))
        return bar;
    return new HbNoticeBar(view);
}

QString HbNoticeBar::nothingOpensFile()
{
    return tr("Nothing on this system opens this type of file.");
}

QString HbNoticeBar::nothingOpens(const QUrl &url)
{
    return tr("Nothing on this system opens %1.").arg(url.toDisplayString());
}

void HbNoticeBar::addSaved(const QString &file, bool mayOpen, const QString &note)
{
    const QFileInfo info(file);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    const QString saved = tr("Saved %1 to %2").arg(info.fileName(), folder);
    QWidget *line = addLine(false, note.isEmpty() ? saved : saved + QStringLiteral(". ") + note);
    auto *text = line->findChild<QLabel *>(QStringLiteral("noticeText"));
    auto *open = line->findChild<QPushButton *>(QStringLiteral("openButton"));
    auto *showFolder = line->findChild<QPushButton *>(QStringLiteral("showFolderButton"));
    open->setVisible(mayOpen);
    showFolder->show();

    const auto tell
        = [text, saved](const QString &sentence) { text->setText(saved + QStringLiteral(". ") + sentence); };
    QPointer<QWidget> where = view;
    connect(open, &QPushButton::clicked, this, [file, tell, where] {
        if (!QFileInfo::exists(file)) {
            tell(tr("The file is no longer there."));
            return;
        }
        qDebug() << "opening downloaded file on request" << file;
        if (!SystemOpener::open(QUrl::fromLocalFile(file), where))
            tell(nothingOpensFile());
    });
    connect(showFolder, &QPushButton::clicked, this, [folder = info.absolutePath(), tell, where] {
        if (!SystemOpener::open(QUrl::fromLocalFile(folder), where))
            tell(tr("Nothing on this system shows folders."));
    });
}

void HbNoticeBar::addProblem(const QString &text, const QVector<Action> &actions)
{
    addLine(true, text, actions);
}

void HbNoticeBar::setStatus(const QString &key, const QString &text)
{
    QPointer<QWidget> line = statusLines.value(key);
    if (text.isEmpty()) {
        statusLines.remove(key);
        if (line)
            removeLine(line);
        return;
    }
    if (line) {
        auto *label = line->findChild<QLabel *>(QStringLiteral("noticeText"));
        label->setText(text);
        label->setToolTip(text);
        return;
    }
    statusLines.insert(key, addLine(false, text));
}

QWidget *HbNoticeBar::addLine(bool problem, const QString &text, const QVector<Action> &actions)
{
    while (lines->count() >= linesKept)
        removeLine(lines->itemAt(0)->widget());

    auto *line = new QWidget(this);
    Ui::NoticeLine form;
    form.setupUi(line);
    const QStyle::StandardPixmap icon = problem ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    form.noticeIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(iconSize, iconSize));
    form.noticeText->setText(text);
    form.noticeText->setToolTip(text);
    form.openButton->hide();
    form.showFolderButton->hide();
    form.closeButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, this));
    connect(form.closeButton, &QToolButton::clicked, this, [this, line] { removeLine(line); });
    for (const Action &action : actions) {
        auto *button = new QPushButton(action.text, line);
        button->setAutoDefault(false);
        form.lineLayout->insertWidget(form.lineLayout->indexOf(form.closeButton), button);
        connect(button, &QPushButton::clicked, this, action.run);
    }
    lines->addWidget(line);

    place();
    show();
    raise();
    return line;
}

void HbNoticeBar::removeLine(QWidget *line)
{
    lines->removeWidget(line);
    line->hide();
    line->deleteLater();
    if (lines->count() > 0) {
        place();
    } else if (view) {
        hide();
    } else {
        close();
    }
}

QStringList HbNoticeBar::texts() const
{
    QStringList result;
    for (int i = 0; i < lines->count(); ++i) {
        if (const auto *text = lines->itemAt(i)->widget()->findChild<QLabel *>(QStringLiteral("noticeText")))
            result << text->text();
    }
    return result;
}

int HbNoticeBar::heightAt(int width) const
{
    const int height = lines->totalHeightForWidth(width);
    return height > 0 ? height : sizeHint().height();
}

void HbNoticeBar::place()
{
    if (!view) {
        resize(width(), heightAt(width()));
        return;
    }
    const int width = view->width();
    const int height = qMin(heightAt(width), view->height());
    setGeometry(0, view->height() - height, width, height);
}

bool HbNoticeBar::event(QEvent *event)
{
    const bool result = QFrame::event(event);
    // A line's text changed, or the lines were laid out for the first time: the height follows.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return result;
}

bool HbNoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

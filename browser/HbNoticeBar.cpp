/*
 * Builds the notices under a web view and keeps them in size and number. A caller gets its bar
 * from of(); each new notice then goes through addLine, which drops old lines, appends the new one
 * and shows the bar, while removeLine takes lines out. The layout called lines is the only record
 * of the notices, and its order is their age, oldest first. Whenever lines are added or removed,
 * or the view or the contents change size, place() works out the bar's geometry again from what
 * the lines need.
 */
#include "browser/HbNoticeBar.h"

#include "browser/SystemHandOff.h"
#include "browser/SystemOpener.h"

#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char barName[] = "noticeBar";
const char urlProperty[] = "noticeUrl";
// Width of the window that holds the notices once their view is gone, and its tallest height.
const int ownWindowWidth = 560;
const int ownWindowHeight = 400;

// The window deletes itself when closed; the QPointer then turns null, and of() makes a new window
// for the next notice.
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
    // Many lines at once (downloads waiting for their turn) scroll instead of covering the page.
    content = new QWidget;
    lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(0);
    scrollArea = new QScrollArea;
    scrollArea->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the scroll area, so with no horizontal scroll bar the lines
    // have to fit that width and only their height can overflow.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea);
    // Layout requests for the lines are sent to content, not to the bar, so the bar has to listen
    // there to follow a changed text or button.
    content->installEventFilter(this);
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
    // Looks at direct children only, so a bar inside a widget nested in the view is not mistaken
    // for the view's own.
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

HbNoticeLine *HbNoticeBar::addSaved(const QString &file, bool mayOpen, const QString &note)
{
    HbNoticeLine *line = addLine(HbNoticeLine::Information, QString());
    showSaved(line, file, mayOpen, note);
    return line;
}

// Text, progress and buttons of whatever the line stood for before are replaced. Unpinning it
// gives the user the close button back and lets addLine count it among the ended lines.
void HbNoticeBar::showSaved(HbNoticeLine *line, const QString &file, bool mayOpen, const QString &note)
{
    const QFileInfo info(file);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    const QString saved = tr("Saved %1 to %2").arg(info.fileName(), folder);
    line->setKind(HbNoticeLine::Information);
    line->setText(note.isEmpty() ? saved : saved + QStringLiteral(". ") + note);
    line->hideProgress();
    line->removeButtons();
    line->setPinned(false);

    QPointer<HbNoticeLine> target(line);
    // A failure found later is told on the bar of the view this line is in.
    QWidget *bar = line->parentWidget();
    // The line's direct parent is the content widget inside the scroll area, so the bar is found
    // by climbing. Its parent is the view, or null for the separate window.
    while (bar && !qobject_cast<HbNoticeBar *>(bar))
        bar = bar->parentWidget();
    QPointer<QWidget> where = bar ? bar->parentWidget() : nullptr;
    // Builds on the saved sentence, not on the current text, so repeated failures replace each
    // other instead of piling up.
    const auto tell = [target, saved](const QString &sentence) {
        if (target)
            target->setText(saved + QStringLiteral(". ") + sentence);
    };
    if (mayOpen) {
        line->addButton(QStringLiteral("openButton"), tr("Open"), [file, tell, where] {
            if (!QFileInfo::exists(file)) {
                tell(tr("The file is no longer there."));
                return;
            }
            qDebug() << "opening downloaded file on request" << file;
            if (!SystemOpener::open(QUrl::fromLocalFile(file), where))
                tell(nothingOpensFile());
        });
    }
    line->addButton(QStringLiteral("showFolderButton"), tr("Show folder"), [folder = info.absolutePath(), tell, where] {
        if (!SystemOpener::open(QUrl::fromLocalFile(folder), where))
            tell(tr("Nothing on this system shows folders."));
    });
}

HbNoticeLine *HbNoticeBar::addProblem(const QString &text, const QVector<Action> &actions)
{
    HbNoticeLine *line = addLine(HbNoticeLine::Problem, text);
    for (const Action &action : actions)
        line->addButton(QString(), action.text, action.run);
    return line;
}

HbNoticeLine *HbNoticeBar::addRefusedAddress(const QString &text, const QUrl &url)
{
    for (HbNoticeLine *line : noticeLines()) {
        if (line->property(urlProperty).toUrl() == url) {
            line->setText(text);
            return line;
        }
    }
    HbNoticeLine *line = addLine(HbNoticeLine::Problem, text);
    line->setProperty(urlProperty, url);
    QPointer<HbNoticeLine> target(line);
    line->addButton(QStringLiteral("openInBrowserButton"), tr("Open in browser"), [this, target, text, url] {
        // The click is the user's own action: the address goes to the system as a link they followed.
        const QUrl handed = SystemHandOff::withStandardMailFields(url);
        qDebug() << "opening a refused address on request" << handed.toString();
        if (SystemOpener::open(handed, parentWidget())) {
            if (target)
                removeLine(target);
        } else if (target) {
            target->setText(text + QStringLiteral(". ") + nothingOpens(handed));
        }
    });
    return line;
}

HbNoticeLine *HbNoticeBar::addLine(HbNoticeLine::Kind kind, const QString &text)
{
    // The oldest lines that stand for nothing going on any more make room.
    QList<HbNoticeLine *> ended;
    // Pinned lines are not counted, so the bar can hold more than linesKept lines. With 5 ended
    // lines the loop below removes one, with 7 three, with 4 none: four stay and the new one is
    // the fifth. As four always stay, this removal never empties the bar and so never closes the
    // window.
    for (HbNoticeLine *line : noticeLines()) {
        if (!line->isPinned())
            ended << line;
    }
    for (int i = 0; i <= ended.size() - linesKept; ++i)
        removeLine(ended.at(i));

    auto *line = new HbNoticeLine(kind, text, content);
    connect(line, &HbNoticeLine::closeClicked, this, [this, line] { removeLine(line); });
    lines->addWidget(line);

    place();
    show();
    raise();
    return line;
}

// A line already taken out is ignored, so a second call does no harm. The call may come from a
// click on the line's own button, hence deleteLater instead of delete.
void HbNoticeBar::removeLine(QWidget *line)
{
    if (lines->indexOf(line) < 0)
        return;
    lines->removeWidget(line);
    line->hide();
    line->deleteLater();
    // An empty bar in a view is only hidden, and of() finds it again; the separate window closes,
    // which deletes it.
    if (lines->count() > 0) {
        place();
    } else if (view) {
        hide();
    } else {
        close();
    }
}

QList<HbNoticeLine *> HbNoticeBar::noticeLines() const
{
    QList<HbNoticeLine *> result;
    for (int i = 0; i < lines->count(); ++i) {
        if (auto *line = qobject_cast<HbNoticeLine *>(lines->itemAt(i)->widget()))
            result << line;
    }
    return result;
}

QStringList HbNoticeBar::texts() const
{
    QStringList result;
    for (const HbNoticeLine *line : noticeLines())
        result << line->text();
    return result;
}

int HbNoticeBar::heightAt(int width) const
{
    // The result is not positive when no line's height depends on its width; the size hint serves
    // then. The frame adds its width at top and bottom.
    const int height = lines->totalHeightForWidth(width);
    return (height > 0 ? height : lines->sizeHint().height()) + 2 * frameWidth();
}

void HbNoticeBar::place()
{
    if (!view) {
        resize(width(), qMin(heightAt(width()), ownWindowHeight));
        return;
    }
    const int width = view->width();
    // At most a third of the page; the rest of the lines scroll.
    const int tallest = qMax(view->height() / 3, qMin(heightAt(width), 48));
    // For lines needing 300: a view 600 high gives them 200, one 90 high gives 48 instead of 30 so
    // that a line stays readable, and one 40 high gives 40.
    const int height = qMin(qMin(heightAt(width), tallest), view->height());
    setGeometry(0, view->height() - height, width, height);
}

bool HbNoticeBar::event(QEvent *event)
{
    const bool result = QFrame::event(event);
    if (event->type() == QEvent::LayoutRequest)
        place();
    return result;
}

bool HbNoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    // The view's size changed, or a line's text or buttons did: the height follows.
    if ((watched == view && event->type() == QEvent::Resize)
        || (watched == content && event->type() == QEvent::LayoutRequest))
        place();
    // The event is only observed, so the view and the content still handle it themselves.
    return QFrame::eventFilter(watched, event);
}

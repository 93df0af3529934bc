/*
 * Mirrors one check entry as a list line. Each stateChanged signal leads to slotStateChanged(),
 * which rebuilds text, icon and colour from scratch, so nothing of a failure remains when a check
 * is run again.
 */
#include "dialogs/HbCheckListItem.h"

#include <QColor>
#include <QIcon>

HbCheckListItem::HbCheckListItem(HbCheckEntry *entry, QObject *parent)
    : QObject(parent)
    , entry(entry)
{
    connect(entry, &HbCheckEntry::stateChanged, this, &HbCheckListItem::slotStateChanged);
    // The signal tells only of later changes, so the present state is drawn by hand; the slot
    // ignores the old state.
    slotStateChanged(entry->state(), entry->state());
}

HbCheckListItem::~HbCheckListItem() = default;

void HbCheckListItem::slotStateChanged(HbCheckEntry::State, HbCheckEntry::State newState)
{
    QString text = entry->label();
    QString icon;
    QString colour = QStringLiteral("black");
    switch (newState) {
    case HbCheckEntry::Unknown:
        icon = QStringLiteral(":/Images/images/unknown.png");
        break;
    case HbCheckEntry::Checking:
        icon = QStringLiteral(":/Images/images/connecting.png");
        break;
    case HbCheckEntry::Succeeded:
        icon = QStringLiteral(":/Images/images/connect.png");
        break;
    case HbCheckEntry::Failed:
        icon = QStringLiteral(":/Images/images/disconnect.png");
        colour = QStringLiteral("red");
        {
            // Why it failed first, then what to do about it.
            const QString reason = entry->failureReason();
            // With reason "no route" and hint "check the cable" the label gains " (no route; check
            // the cable)"; without a reason only the hint stands in the brackets.
            text += QStringLiteral(" (") + (reason.isEmpty() ? QString() : reason + QStringLiteral("; "))
                + entry->failureHint() + QLatin1Char(')');
        }
        break;
    }
    setData(Qt::DisplayRole, text);
    setData(Qt::DecorationRole, icon.isEmpty() ? QIcon() : QIcon(icon));
    setData(Qt::ForegroundRole, QColor(colour));
}

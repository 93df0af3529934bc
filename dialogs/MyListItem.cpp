/*
 * Builds one licence entry; a non-null listWidget makes the base constructor insert it into that
 * list.
 */
#include "dialogs/MyListItem.h"

MyListItem::MyListItem(const QString &title, const QString &text, const QString &version,
                       QListWidget *listWidget)
    : QListWidgetItem(title + QLatin1Char(' ') + version, listWidget)
    , title(title)
    , text(text)
    , version(version)
{
}

MyListItem::~MyListItem() = default;

#pragma once

#include <QListWidgetItem>
#include <QString>

// One line of the licences list. Its display text is title, a blank and version, so the
// base item's comparison sorts the list by exactly what the user reads.
class MyListItem : public QListWidgetItem
{
public:
    MyListItem(const QString &title, const QString &text, const QString &version,
               QListWidget *listWidget = nullptr);
    ~MyListItem() override;

    // `text` is the licence text; the display text stays reachable as QListWidgetItem::text().
    const QString title;
    const QString text;
    const QString version;
};

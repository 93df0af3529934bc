#pragma once

#include <QObject>

// The page's handle on remote sessions, offered to portal documents as x2goClientManager.
class HbX2GoClientManager : public QObject
{
    Q_OBJECT

public:
    explicit HbX2GoClientManager(QObject *parent = nullptr);
};

#include "sessions/HbX2GoClientManager.h"

HbX2GoClientManager::HbX2GoClientManager(QObject *parent)
    : QObject(parent)
{
}

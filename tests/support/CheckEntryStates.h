#pragma once

#include "checks/HbCheckEntry.h"

#include <QList>

class QSignalSpy;

using States = QList<HbCheckEntry::State>;

// The new states a spy on HbCheckEntry::stateChanged recorded, in order.
States newStates(const QSignalSpy &spy);

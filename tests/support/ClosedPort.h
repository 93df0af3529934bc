#pragma once

#include <QtGlobal>

// A loopback port on which nothing listens: taken from a listener that is closed again.
// 0 when no listener could be opened.
quint16 closedPort();

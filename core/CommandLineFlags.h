#pragma once

#include <QStringList>

// The client's four options. Each is a whole argument, compared case-sensitively.
struct CommandLineFlags {
    bool sslEnabled = true;
    bool debugMode = false;
    bool skipUpdate = false;
    bool allowMultiple = false;

    static CommandLineFlags parse(const QStringList &arguments);
};

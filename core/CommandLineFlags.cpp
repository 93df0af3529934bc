/*
 * Looks up whole arguments, so their order does not matter. With --debug, skipUpdate and
 * allowMultiple are on as well, whether or not --skip-update and --multiple are given.
 */
#include "core/CommandLineFlags.h"

CommandLineFlags CommandLineFlags::parse(const QStringList &arguments)
{
    CommandLineFlags flags;
    flags.sslEnabled = !arguments.contains(QStringLiteral("--no-ssl"));
    flags.debugMode = arguments.contains(QStringLiteral("--debug"));
    if (flags.debugMode) {
        flags.skipUpdate = true;
        flags.allowMultiple = true;
    } else {
        flags.skipUpdate = arguments.contains(QStringLiteral("--skip-update"));
        flags.allowMultiple = arguments.contains(QStringLiteral("--multiple"));
    }
    return flags;
}

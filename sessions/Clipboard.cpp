/*
 * Turns each clipboard word into direction bits, so that combining the portal's wish with the
 * user's is a plain bitwise AND, and turns the result back into a word.
 */
#include "sessions/Clipboard.h"

namespace Clipboard {

namespace {

constexpr int toRemoteBit = 1;
constexpr int fromRemoteBit = 2;

int directions(const QString &word)
{
    const QString mode = word.trimmed().toLower();
    if (mode.isEmpty() || mode == both)
        return toRemoteBit | fromRemoteBit;
    if (mode == toRemote)
        return toRemoteBit;
    if (mode == fromRemote)
        return fromRemoteBit;
    return 0;
}

QString word(int bits)
{
    switch (bits) {
    case toRemoteBit | fromRemoteBit:
        return both;
    case toRemoteBit:
        return toRemote;
    case fromRemoteBit:
        return fromRemote;
    default:
        return none;
    }
}

} // namespace

QString userChoice(const QString &stored)
{
    const QString mode = stored.trimmed().toLower();
    // A stored "server" reads as both, like an empty or unknown word: portal "client" with user
    // "server" gives 1 & 3 = 1, "client".
    return mode == toRemote || mode == none ? mode : QString(both);
}

QString stricter(const QString &portal, const QString &user)
{
    return word(directions(portal) & directions(userChoice(user)));
}

} // namespace Clipboard

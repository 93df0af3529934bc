#pragma once

#include <QLatin1String>
#include <QString>

// Which way the clipboard goes between this computer and a remote desktop. The words are the
// session file's `clipboard` values, named from the remote agent's side: "client" lets text
// copied here be pasted in the remote desktop only, "server" the other way only.
namespace Clipboard {

constexpr QLatin1String settingKey("clipboard"); // the user's choice in the settings store
constexpr QLatin1String both("both");
constexpr QLatin1String toRemote("client");
constexpr QLatin1String fromRemote("server");
constexpr QLatin1String none("none");

// The user's stored choice: both (default), toRemote or none.
QString userChoice(const QString &stored);
// What a session gets: only the directions that both the portal (an empty value asks for both
// ways) and the user allow. A portal value that is none of the four words allows nothing.
QString stricter(const QString &portal, const QString &user);

} // namespace Clipboard

#pragma once

// The operating-system operations the client needs, behind one small interface.
// Kept free of Qt so that the Windows implementation builds with a bare cross-compiler.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

struct ProcessEntry {
    ProcessId pid = 0;
    ProcessId parentPid = 0;
};

// Every process of the machine with its parent id, as one snapshot.
std::vector<ProcessEntry> processSnapshot();

// Ends the process at once (no chance to clean up). False when it could not be signalled.
bool terminateProcess(ProcessId pid);

ProcessId currentProcessId();

// Makes this process collect orphaned descendants instead of the init process, so a
// session's process tree stays reachable after its top process ended. No-op where unknown.
bool becomeChildSubreaper();

// A stable identifier of the user running this process (uid on POSIX, user name on Windows).
std::string currentUserId();

// Marks a path hidden for the file manager. POSIX hides by the leading dot alone.
void setHiddenAttribute(const std::string &utf8Path);

// Hands a line to an attached debugger. Nothing outside Windows.
void debuggerOutput(const std::u16string &text);

// Language id of the current thread's keyboard layout (low word of the layout handle);
// 0 where the platform has no such notion.
unsigned int keyboardLanguageId();

} // namespace platform

#pragma once

// The operating-system operations the client needs, behind one small interface.
// Kept free of Qt so that the Windows implementation builds with a bare cross-compiler.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = std::uint32_t;

enum class ProcessState {
    Running, // or not known to be anything else
    Stopped, // held by a stop signal
    Ended, // ended, its exit status not yet collected by its parent
};

struct ProcessEntry {
    ProcessId pid = 0;
    ProcessId parentPid = 0;
    ProcessState state = ProcessState::Running;
    ProcessId group = 0; // process group; 0 where the platform has none
};

// Every process of the machine with its parent id, as one snapshot.
std::vector<ProcessEntry> processSnapshot();

// One process's entry; false when it does not exist (any more) or cannot be read.
bool processEntry(ProcessId pid, ProcessEntry &entry);

// The direct children of one process. Where the system lists a process's children, only
// those lists are read, so the cost does not grow with the other processes of the machine.
std::vector<ProcessId> childProcesses(ProcessId pid);

// Ends the process at once (no chance to clean up). False when it could not be signalled.
bool terminateProcess(ProcessId pid);

ProcessId currentProcessId();

// Holds the process still until it is terminated; a held process starts nothing new.
// False where the platform cannot do this or the process refused it.
bool suspendProcess(ProcessId pid);

// Holds, or ends at once, every process of a process group with one call, so none of them
// can start a process meanwhile. False where there are no process groups, the group does
// not exist or is this program's own.
bool suspendProcessGroup(ProcessId group);
bool terminateProcessGroup(ProcessId group);

// Runs in a newly created child between its creation and the start of its program, so it
// may only make system calls: the child gets a process group of its own (a session's
// processes are found and ended together) and a termination signal when `parent` ends,
// however it ends. If `parent` has ended already, the child ends at once. No-op where the
// platform has neither.
void prepareSessionChild(ProcessId parent);

// Signals that ask the program to end (termination, hang-up of the desktop session or
// terminal, interrupt) are written to `fd` as one byte each (the signal number) instead of
// ending the program, so the program can end in order. `fds` receives a pipe for this:
// both ends close on exec and never block.
// False where the platform has no such signals.
bool createSignalPipe(int fds[2]);
bool redirectQuitSignals(int fd);

// Switches on or off that this process collects orphaned descendants instead of the init
// process, so a session's process tree stays reachable after its top process ended (false
// where unknown); isChildSubreaper tells the current state.
bool setChildSubreaper(bool enabled);
bool isChildSubreaper();

enum class ReapResult {
    Collected, // the ended child's exit status was collected
    NotChild, // not (or no longer) a child of this process: nothing to collect here
    StillRunning,
};

// Collects the exit status of an ended child that nothing else in the program waits for.
// Never blocks. Windows has nothing to collect and always answers NotChild.
ReapResult reapChild(ProcessId pid);

// A handle on one process that tells when the process has exited, or -1 where the platform has
// none (Linux before 5.3, Windows here). Opened while the process cannot have been collected
// (held, or a child not yet waited for), it names that process even when its id is reused.
std::intptr_t watchProcess(ProcessId pid);
void closeProcessWatch(std::intptr_t watch);

// Sleeps until every watched process has exited or `timeoutMs` passed; false on the time-out.
bool waitForExits(const std::vector<std::intptr_t> &watches, int timeoutMs);

// Creates a file that only its owner may read and write, replacing any file of that name,
// and writes `content` into it (as given: no line end conversion), so that secret content is
// never readable by others. False when the file could not be created or written completely.
bool createOwnerOnlyFile(const std::string &utf8Path, const std::string &content = std::string());

// The permission bits that the user's file creation mask (umask) takes away from new
// files. 0 where the platform has no such mask.
unsigned int fileCreationMask();

// A stable identifier of the user running this process (uid on POSIX, user name on Windows).
std::string currentUserId();

// Whether local servers live in a directory (POSIX sockets) rather than in a global
// namespace with access lists (Windows named pipes).
bool localServersNeedDirectory();

// Whether the path is a directory nobody but this user can use: a directory itself (not a
// link), owned by this user, no access for group or others. With create, a missing one is
// made first (mode 0700, parents must exist). Always false on Windows.
bool isPrivateDirectory(const std::string &utf8Path, bool create);

// Whether the process at the other end of a connected local socket runs as this user
// (POSIX: the peer's uid from the kernel; Windows: the user of the process at the other end
// of the named pipe). The handle is the socket descriptor or the pipe handle.
bool localPeerIsCurrentUser(std::intptr_t handle);

// Marks a path hidden for the file manager. POSIX hides by the leading dot alone.
void setHiddenAttribute(const std::string &utf8Path);

// Hands UTF-8 text to an attached debugger. Nothing outside Windows.
void debuggerOutput(const char *utf8, std::size_t size);

// Language id of the current thread's keyboard layout (low word of the layout handle);
// 0 where the platform has no such notion.
unsigned int keyboardLanguageId();

} // namespace platform

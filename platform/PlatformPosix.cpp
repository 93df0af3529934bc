#include "platform/Platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

bool readStat(ProcessId pid, ProcessId &parent, ProcessState &state)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content))
        return false;
    // The command name may contain blanks and parentheses; the fields after it follow the last ')'.
    const auto close = content.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(content.substr(close + 1));
    std::string code;
    long ppid = 0;
    if (!(rest >> code >> ppid))
        return false;
    parent = static_cast<ProcessId>(ppid);
    switch (code.empty() ? 'R' : code[0]) {
    case 'T':
    case 't':
        state = ProcessState::Stopped;
        break;
    case 'Z':
    case 'X':
    case 'x':
        state = ProcessState::Ended;
        break;
    default:
        state = ProcessState::Running;
    }
    return true;
}

} // namespace

std::vector<ProcessEntry> processSnapshot()
{
    std::vector<ProcessEntry> entries;
    DIR *proc = opendir("/proc");
    if (!proc)
        return entries;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        ProcessEntry process;
        process.pid = static_cast<ProcessId>(pid);
        if (readStat(process.pid, process.parentPid, process.state))
            entries.push_back(process);
    }
    closedir(proc);
    return entries;
}

namespace {

// kill() reads 0 and negative ids as process groups (-1: every process there is) and 1 is
// init: none of them ever names a single process to end here.
bool isSingleProcess(ProcessId pid)
{
    return static_cast<pid_t>(pid) > 1;
}

} // namespace

bool terminateProcess(ProcessId pid)
{
    if (!isSingleProcess(pid))
        return false;
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

ProcessId currentProcessId()
{
    return static_cast<ProcessId>(getpid());
}

bool suspendProcess(ProcessId pid)
{
    if (!isSingleProcess(pid))
        return false;
    return kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
}

bool setChildSubreaper(bool enabled)
{
#ifdef __linux__
    return prctl(PR_SET_CHILD_SUBREAPER, enabled ? 1 : 0, 0, 0, 0) == 0;
#else
    (void)enabled;
    return false;
#endif
}

bool isChildSubreaper()
{
#ifdef __linux__
    int enabled = 0;
    return prctl(PR_GET_CHILD_SUBREAPER, &enabled, 0, 0, 0) == 0 && enabled != 0;
#else
    return false;
#endif
}

ReapResult reapChild(ProcessId pid)
{
    // waitpid() too reads 0 and negative ids as groups.
    if (!isSingleProcess(pid))
        return ReapResult::NotChild;
    int status = 0;
    const pid_t result = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (result == static_cast<pid_t>(pid))
        return ReapResult::Collected;
    if (result == 0)
        return ReapResult::StillRunning;
    return ReapResult::NotChild;
}

bool createOwnerOnlyFile(const std::string &utf8Path)
{
    // Removing first means a file someone else may have opened earlier is never reused;
    // O_EXCL with mode 0600 gives a file that is owner-only from its first moment.
    if (unlink(utf8Path.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

unsigned int fileCreationMask()
{
    // Linux tells the mask without changing it; elsewhere it can only be read by setting it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "Umask:") == 0)
            return unsigned(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777u;
    }
    const mode_t mask = umask(022);
    umask(mask);
    return unsigned(mask) & 0777u;
}

std::string currentUserId()
{
    return std::to_string(getuid());
}

void setHiddenAttribute(const std::string &)
{
}

void debuggerOutput(const std::u16string &)
{
}

unsigned int keyboardLanguageId()
{
    return 0;
}

} // namespace platform

#include "platform/Platform.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

bool readParentPid(ProcessId pid, ProcessId &parent)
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
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid))
        return false;
    parent = static_cast<ProcessId>(ppid);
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
        if (readParentPid(process.pid, process.parentPid))
            entries.push_back(process);
    }
    closedir(proc);
    return entries;
}

bool terminateProcess(ProcessId pid)
{
    if (pid == 0)
        return false;
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

ProcessId currentProcessId()
{
    return static_cast<ProcessId>(getpid());
}

bool becomeChildSubreaper()
{
#ifdef __linux__
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
#else
    return false;
#endif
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

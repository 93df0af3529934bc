#include "platform/Platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

// Whole small files of /proc, read with plain system calls: these are read for every member
// of a process tree on every stop, so they must stay cheap.
bool readSmallFile(const char *path, char *buffer, size_t size, size_t &length)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    length = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer + length, size - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
        if (length == size - 1)
            break;
    }
    close(fd);
    buffer[length] = '\0';
    return true;
}

bool readStat(ProcessId pid, ProcessEntry &process)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/stat", static_cast<unsigned>(pid));
    char content[1024];
    size_t length = 0;
    if (!readSmallFile(path, content, sizeof(content), length) || length == 0)
        return false;
    // The command name may contain blanks and parentheses; the fields after it follow the last ')'.
    const char *close = std::strrchr(content, ')');
    if (!close)
        return false;
    char code = 'R';
    long ppid = 0;
    long group = 0;
    if (std::sscanf(close + 1, " %c %ld %ld", &code, &ppid, &group) != 3)
        return false;
    process.pid = pid;
    process.parentPid = static_cast<ProcessId>(ppid);
    process.group = static_cast<ProcessId>(group);
    switch (code) {
    case 'T':
    case 't':
        process.state = ProcessState::Stopped;
        break;
    case 'Z':
    case 'X':
    case 'x':
        process.state = ProcessState::Ended;
        break;
    default:
        process.state = ProcessState::Running;
    }
    return true;
}

// Appends the ids listed in a children file ("12 34 ").
void appendIds(const char *text, std::vector<ProcessId> &ids)
{
    while (*text) {
        char *end = nullptr;
        const unsigned long id = std::strtoul(text, &end, 10);
        if (end == text)
            break;
        ids.push_back(static_cast<ProcessId>(id));
        text = end;
    }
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
        if (readStat(static_cast<ProcessId>(pid), process))
            entries.push_back(process);
    }
    closedir(proc);
    return entries;
}

bool processEntry(ProcessId pid, ProcessEntry &entry)
{
    return pid != 0 && readStat(pid, entry);
}

std::vector<ProcessId> childProcesses(ProcessId pid)
{
    // Whether the system lists children per thread at all (a kernel option).
    static const bool listsChildren = [] {
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/%d/task/%d/children", static_cast<int>(getpid()), static_cast<int>(getpid()));
        return access(path, R_OK) == 0;
    }();

    std::vector<ProcessId> children;
    if (listsChildren) {
        char path[96];
        std::snprintf(path, sizeof(path), "/proc/%u/task", static_cast<unsigned>(pid));
        DIR *tasks = opendir(path);
        if (!tasks)
            return children;
        bool complete = true;
        while (dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            // A child is listed under the thread that started it; a thread that ended
            // meanwhile has no file any more and no children either.
            std::snprintf(path, sizeof(path), "/proc/%u/task/%.20s/children", static_cast<unsigned>(pid), entry->d_name);
            char content[4096];
            size_t length = 0;
            if (!readSmallFile(path, content, sizeof(content), length))
                continue;
            if (length == sizeof(content) - 1) {
                complete = false; // more children than one read holds
                break;
            }
            appendIds(content, children);
        }
        closedir(tasks);
        if (complete)
            return children;
        children.clear();
    }

    for (const ProcessEntry &entry : processSnapshot()) {
        if (entry.parentPid == pid && entry.pid != pid)
            children.push_back(entry.pid);
    }
    return children;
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

namespace {

// A group to signal: never none, init's or this program's own.
bool isForeignGroup(ProcessId group)
{
    return static_cast<pid_t>(group) > 1 && static_cast<pid_t>(group) != getpgrp();
}

} // namespace

bool suspendProcessGroup(ProcessId group)
{
    return isForeignGroup(group) && kill(-static_cast<pid_t>(group), SIGSTOP) == 0;
}

bool terminateProcessGroup(ProcessId group)
{
    return isForeignGroup(group) && kill(-static_cast<pid_t>(group), SIGKILL) == 0;
}

void prepareSessionChild(ProcessId parent)
{
    setpgid(0, 0);
#ifdef __linux__
    // SIGTERM, not SIGKILL: the session program still ends its own processes and removes
    // its key file when the client is gone.
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
#endif
    // The client may have ended before the line above took effect.
    if (static_cast<ProcessId>(getppid()) != parent)
        _exit(127);
}

namespace {

volatile sig_atomic_t quitSignalFd = -1;

void writeQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (quitSignalFd >= 0) {
        const ssize_t written = write(quitSignalFd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

} // namespace

bool createSignalPipe(int fds[2])
{
#ifdef __linux__
    return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    if (pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
}

bool redirectQuitSignals(int fd)
{
    quitSignalFd = fd;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = writeQuitSignal;
    sigemptyset(&action.sa_mask);
    // Not reset after the first one: a desktop logout may send a hang-up right after the
    // termination request, and that must not cut the orderly end short.
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT})
        ok = sigaction(signalNumber, &action, nullptr) == 0 && ok;
    return ok;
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

std::intptr_t watchProcess(ProcessId pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    if (!isSingleProcess(pid))
        return -1;
    // A process descriptor (close-on-exec from the start): readable once the process exited.
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    return fd >= 0 ? static_cast<std::intptr_t>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

void closeProcessWatch(std::intptr_t watch)
{
    if (watch >= 0)
        close(static_cast<int>(watch));
}

bool waitForExits(const std::vector<std::intptr_t> &watches, int timeoutMs)
{
    std::vector<pollfd> pending;
    for (std::intptr_t watch : watches) {
        if (watch < 0)
            return false;
        pending.push_back({static_cast<int>(watch), POLLIN, 0});
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!pending.empty()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsedMs >= timeoutMs)
            return false;
        const int ready = poll(pending.data(), pending.size(), static_cast<int>(timeoutMs - elapsedMs));
        if (ready < 0 && errno != EINTR)
            return false;
        // An exited process, or a descriptor that no longer names one: nothing more to wait for.
        const auto exited = [](const pollfd &entry) { return entry.revents != 0; };
        pending.erase(std::remove_if(pending.begin(), pending.end(), exited), pending.end());
    }
    return true;
}

bool createOwnerOnlyFile(const std::string &utf8Path, const std::string &content)
{
    // Removing first means a file someone else may have opened earlier is never reused;
    // O_EXCL with mode 0600 gives a file that is owner-only from its first moment.
    if (unlink(utf8Path.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t size = write(fd, content.data() + written, content.size() - written);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        written += size_t(size);
    }
    close(fd);
    return written == content.size();
}

unsigned int fileCreationMask()
{
    // Linux tells the mask without changing it; elsewhere it can only be read by setting it.
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        const ssize_t length = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (length > 0) {
            text[length] = '\0';
            if (const char *field = std::strstr(text, "\nUmask:"))
                return unsigned(std::strtoul(field + 7, nullptr, 8)) & 0777u;
        }
    }
    const mode_t mask = umask(022);
    umask(mask);
    return unsigned(mask) & 0777u;
}

std::string currentUserId()
{
    return std::to_string(getuid());
}

bool localServersNeedDirectory()
{
    return true;
}

bool isPrivateDirectory(const std::string &utf8Path, bool create)
{
    if (utf8Path.empty())
        return false;
    struct stat info;
    if (lstat(utf8Path.c_str(), &info) != 0) {
        if (!create || errno != ENOENT || mkdir(utf8Path.c_str(), S_IRWXU) != 0)
            return false;
        if (lstat(utf8Path.c_str(), &info) != 0)
            return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool localPeerIsCurrentUser(std::intptr_t handle)
{
    const int fd = static_cast<int>(handle);
#ifdef __linux__
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    return credentials.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == geteuid();
#endif
}

void setHiddenAttribute(const std::string &)
{
}

void debuggerOutput(const char *, std::size_t)
{
}

unsigned int keyboardLanguageId()
{
    return 0;
}

} // namespace platform

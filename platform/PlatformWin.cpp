/*
 * Implements the platform interface with Win32 calls. The process queries filter a fresh Toolhelp
 * snapshot on each call, so nothing is cached between them. Paths and text arrive as UTF-8 and
 * pass through widen before a wide-character call; narrow converts the user name back. The peer
 * check compares the user SIDs of the two processes on a named pipe. Operations without a
 * counterpart here do nothing or return a fixed answer such as false, 0, -1 or NotChild.
 */
#include "platform/Platform.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>

namespace platform {

namespace {

// Converts in two passes: the first call only measures, the second fills. The explicit length
// keeps a terminating zero out of the count, so the two bytes C3 A9 give a string of exactly one
// unit.
std::wstring widen(const std::string &utf8)
{
    // The conversion call rejects a length of 0, so empty text has to be answered before it.
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

// Mirrors widen, with the same measuring pass and the same early answer for empty text.
std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

} // namespace

// The snapshot carries neither run state nor process group, so those fields keep their defaults,
// Running and 0. A failed snapshot gives an empty list.
std::vector<ProcessEntry> processSnapshot()
{
    std::vector<ProcessEntry> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return entries;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    if (Process32FirstW(snapshot, &entry)) {
        do {
            ProcessEntry process;
            process.pid = entry.th32ProcessID;
            process.parentPid = entry.th32ParentProcessID;
            entries.push_back(process);
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return entries;
}

// Walks a whole snapshot for one lookup. `entry` stays untouched when the id is not found; id 0 is
// listed by the system but still answers false.
bool processEntry(ProcessId pid, ProcessEntry &entry)
{
    for (const ProcessEntry &process : processSnapshot()) {
        if (process.pid == pid) {
            entry = process;
            return pid != 0;
        }
    }
    return false;
}

std::vector<ProcessId> childProcesses(ProcessId pid)
{
    std::vector<ProcessId> children;
    for (const ProcessEntry &process : processSnapshot()) {
        // The idle process has id 0 and parent id 0; without the second test it would count as its
        // own child.
        if (process.parentPid == pid && process.pid != pid)
            children.push_back(process.pid);
    }
    return children;
}

// Termination is only initiated here: the process may still be winding down when this returns
// true. Its exit code becomes 0.
bool terminateProcess(ProcessId pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const BOOL ok = TerminateProcess(process, 0);
    CloseHandle(process);
    return ok != FALSE;
}

ProcessId currentProcessId()
{
    return GetCurrentProcessId();
}

bool suspendProcess(ProcessId)
{
    // No documented way to hold a whole process; ended parents keep being named as
    // parents here, so their descendants are still found after the parent ended.
    return false;
}

bool suspendProcessGroup(ProcessId)
{
    return false;
}

bool terminateProcessGroup(ProcessId)
{
    return false;
}

void prepareSessionChild(ProcessId)
{
}

bool createSignalPipe(int *)
{
    // The desktop's end of session reaches the program as a window message instead.
    return false;
}

bool redirectQuitSignals(int)
{
    return false;
}

// Windows keeps parent ids of orphans, so the snapshot still finds them.
bool setChildSubreaper(bool)
{
    return false;
}

bool isChildSubreaper()
{
    return false;
}

ReapResult reapChild(ProcessId)
{
    return ReapResult::NotChild;
}

std::intptr_t watchProcess(ProcessId)
{
    return -1;
}

void closeProcessWatch(std::intptr_t)
{
}

// watchProcess hands out no real handles here, so only an empty list counts as finished. Anything
// else returns false at once, without sleeping out the time-out.
bool waitForExits(const std::vector<std::intptr_t> &watches, int)
{
    return watches.empty();
}

bool createOwnerOnlyFile(const std::string &utf8Path, const std::string &content)
{
    const std::wstring path = widen(utf8Path);
    // The result can be ignored: if the old file survives, CREATE_NEW below fails instead of
    // reusing it with its old access list.
    DeleteFileW(path.c_str());
    // A protected DACL with one entry: full access for the file's owner, nobody else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // The descriptor applies from creation on, so there is no moment with wider access. Share mode
    // 0 keeps others from opening the file until the handle is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        // WriteFile takes a 32-bit count, so large content goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes writes of 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 30));
        DWORD size = 0;
        // A write that succeeds with zero bytes also ends the loop, which would otherwise never
        // advance.
        if (!WriteFile(file, content.data() + written, chunk, &size, nullptr) || size == 0)
            break;
        written += size;
    }
    CloseHandle(file);
    // After a failed write the partial file stays on disk and the answer is false.
    return written == content.size();
}

unsigned int fileCreationMask()
{
    return 0;
}

std::string currentUserId()
{
    wchar_t name[257];
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (!GetUserNameW(name, &size))
        return std::string();
    // The returned size includes the terminating zero: "anna" reports 5, and 4 characters are
    // kept.
    return narrow(std::wstring(name, size > 0 ? size - 1 : 0));
}

bool localServersNeedDirectory()
{
    return false;
}

bool isPrivateDirectory(const std::string &, bool)
{
    return false;
}

namespace {

// The user a process runs as, as a copy of its token's user SID; empty when unknown.
std::vector<unsigned char> processUserSid(DWORD pid)
{
    std::vector<unsigned char> sid;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return sid;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This call is expected to fail; it only reports the buffer size needed.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
            if (IsValidSid(user)) {
                const DWORD length = GetLengthSid(user);
                // The SID lies inside `buffer`, which ends with this block, so its bytes are
                // copied out.
                sid.resize(length);
                if (!CopySid(length, sid.data(), user))
                    sid.clear();
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return sid;
}

} // namespace

bool localPeerIsCurrentUser(std::intptr_t handle)
{
    HANDLE pipe = reinterpret_cast<HANDLE>(handle);
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return false;
    ULONG peer = 0;
    // The handle may be either end of the pipe, so the flag decides which side to ask for: a
    // server looks up its client, a client its server.
    const BOOL known = (flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &peer)
                                                 : GetNamedPipeServerProcessId(pipe, &peer);
    if (!known)
        return false;
    const std::vector<unsigned char> own = processUserSid(GetCurrentProcessId());
    const std::vector<unsigned char> other = processUserSid(peer);
    // A user that could not be determined on either side counts as a mismatch; two empty results
    // never pass as equal.
    return !own.empty() && !other.empty() && EqualSid(const_cast<unsigned char *>(own.data()), const_cast<unsigned char *>(other.data()));
}

void setHiddenAttribute(const std::string &utf8Path)
{
    SetFileAttributesW(widen(utf8Path).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

void debuggerOutput(const char *utf8, std::size_t size)
{
    // The input is bounded by `size` and need not end in a zero, which the API requires; the
    // string copy supplies it.
    OutputDebugStringW(widen(std::string(utf8, size)).c_str());
}

unsigned int keyboardLanguageId()
{
    const HKL layout = GetKeyboardLayout(0);
    // The mask drops the high word, which describes the layout itself: 0x04070409 gives 0x0409.
    return static_cast<unsigned int>(reinterpret_cast<ULONG_PTR>(layout) & 0xFFFF);
}

} // namespace platform

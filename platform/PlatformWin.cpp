#include "platform/Platform.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace platform {

namespace {

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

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

std::vector<ProcessEntry> processSnapshot()
{
    std::vector<ProcessEntry> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return entries;
    PROCESSENTRY32W entry;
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
        if (process.parentPid == pid && process.pid != pid)
            children.push_back(process.pid);
    }
    return children;
}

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

bool createOwnerOnlyFile(const std::string &utf8Path)
{
    const std::wstring path = widen(utf8Path);
    DeleteFileW(path.c_str());
    // A protected DACL with one entry: full access for the file's owner, nobody else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::string currentUserId()
{
    wchar_t name[257];
    DWORD size = sizeof(name) / sizeof(name[0]);
    if (!GetUserNameW(name, &size))
        return std::string();
    return narrow(std::wstring(name, size > 0 ? size - 1 : 0));
}

void setHiddenAttribute(const std::string &utf8Path)
{
    SetFileAttributesW(widen(utf8Path).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

void debuggerOutput(const std::u16string &text)
{
    const std::wstring wide(text.begin(), text.end());
    OutputDebugStringW(wide.c_str());
}

unsigned int keyboardLanguageId()
{
    const HKL layout = GetKeyboardLayout(0);
    return static_cast<unsigned int>(reinterpret_cast<ULONG_PTR>(layout) & 0xFFFF);
}

} // namespace platform

// Runs the process functions of the Windows platform layer on a real Windows (wine in the
// tests) and prints what it saw, one "name value" line each:
//   ProcessProbe.exe           starts a copy of itself that only sleeps, looks for it in the
//                              process snapshot and terminates it; then connects to a named
//                              pipe of its own and asks both ends who the other end runs as
//   ProcessProbe.exe --sleep   the copy: sleeps a minute
#include "platform/Platform.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t *argv[])
{
    if (argc > 1 && std::wcscmp(argv[1], L"--sleep") == 0) {
        Sleep(60000);
        return 7;
    }

    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        return 2;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --sleep";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return 2;

    int listed = 0;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.pid == child.dwProcessId && entry.parentPid == platform::currentProcessId())
            ++listed;
    }
    std::printf("listed %d\n", listed);
    std::printf("terminated %d\n", platform::terminateProcess(child.dwProcessId) ? 1 : 0);
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.hProcess, &code)) {
        TerminateProcess(child.hProcess, 9);
        code = 9999;
    }
    std::printf("exit %lu\n", static_cast<unsigned long>(code));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const wchar_t *pipeName = L"\\\\.\\pipe\\TessaroProbePipe";
    HANDLE server = CreateNamedPipeW(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
    HANDLE client = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE || client == INVALID_HANDLE_VALUE)
        return 3;
    ConnectNamedPipe(server, nullptr); // already connected: the client opened it first
    std::printf("pipe peers %d %d\n", platform::localPeerIsCurrentUser(reinterpret_cast<std::intptr_t>(server)) ? 1 : 0,
                platform::localPeerIsCurrentUser(reinterpret_cast<std::intptr_t>(client)) ? 1 : 0);
    std::printf("not a pipe %d\n", platform::localPeerIsCurrentUser(reinterpret_cast<std::intptr_t>(GetCurrentProcess())) ? 1 : 0);
    CloseHandle(client);
    CloseHandle(server);
    return 0;
}

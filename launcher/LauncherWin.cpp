// Starts the maintenance program from the current directory with this program's
// arguments and waits for it. No window, no console, no messages.

#include "launcher/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t buffer[launcher::commandLineCapacity];
    const DWORD length = GetCurrentDirectoryW(launcher::commandLineCapacity, buffer);
    if (length == 0 || length >= launcher::commandLineCapacity)
        return 1;
    const std::wstring directory(buffer, length);

    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;
    // The first entry is this program's own name.
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);

    std::wstring commandLine;
    if (!launcher::buildCommandLine(directory, arguments, commandLine))
        return 1;
    // CreateProcessW may write into the command line, so it gets the buffer, not the string.
    commandLine.copy(buffer, commandLine.size());
    buffer[commandLine.size()] = L'\0';

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, buffer, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 1;

    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

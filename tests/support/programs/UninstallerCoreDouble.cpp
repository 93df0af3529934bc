// Test double for the maintenance program (and for the launcher itself in the client's
// tests). Waits a moment, so a caller that does not wait for it is caught, then writes
// its argument vector to "recorded-arguments" in its current directory, each entry
// UTF-8 and followed by a zero byte, and exits with UNINSTALLER_CORE_DOUBLE_EXIT_CODE.
// On Windows it also writes the raw command line to "recorded-command-line".

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <time.h>
#endif

namespace {

void writeFile(const char *name, const std::string &content)
{
    const std::string partial = std::string(name) + ".partial";
    FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    // Windows does not rename over an existing file.
    std::remove(name);
    std::rename(partial.c_str(), name);
}

int exitCode()
{
    const char *code = std::getenv("UNINSTALLER_CORE_DOUBLE_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}

#ifdef _WIN32
std::string narrow(const wchar_t *wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], size, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size - 1));
    return utf8;
}
#endif

} // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Sleep(300);
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string recorded;
    for (int i = 0; argv && i < argc; ++i) {
        recorded += narrow(argv[i]);
        recorded += '\0';
    }
    LocalFree(argv);
    writeFile("recorded-command-line", narrow(GetCommandLineW()));
    writeFile("recorded-arguments", recorded);
    return exitCode();
}
#else
int main(int argc, char *argv[])
{
    const timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    std::string recorded;
    for (int i = 0; i < argc; ++i) {
        recorded += argv[i];
        recorded += '\0';
    }
    writeFile("recorded-arguments", recorded);
    return exitCode();
}
#endif

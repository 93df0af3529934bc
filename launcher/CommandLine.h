#pragma once

// Builds the maintenance program's Windows command line. Header-only and free of
// Windows headers, so it works on std::wstring in the launcher and on std::u16string
// in the tests on any platform.

#include <cstddef>
#include <vector>

namespace launcher {

// Units of the command-line buffer, the terminating zero included.
constexpr std::size_t commandLineCapacity = 1024;

template <class String>
void appendAscii(String &line, const char *text)
{
    using Char = typename String::value_type;
    for (; *text; ++text)
        line += static_cast<Char>(*text);
}

// Appends one argument so that the standard split (CommandLineToArgvW and the C runtime)
// gives it back unchanged: arguments without blanks or quotes stay as they are, the others
// are enclosed in quotes with quotes and the backslashes before them escaped.
template <class String>
void appendArgument(String &line, const String &argument)
{
    using Char = typename String::value_type;
    bool plain = !argument.empty();
    for (const Char c : argument) {
        if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('"'))
            plain = false;
    }
    if (plain) {
        line += argument;
        return;
    }

    line += Char('"');
    std::size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except right before a quote.
        line.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, Char('\\'));
    line += Char('"');
}

// The quoted program path in `directory`, then each argument after one blank.
// False when the result and its terminating zero would not fit the buffer.
template <class String>
bool buildCommandLine(const String &directory, const std::vector<String> &arguments, String &commandLine)
{
    using Char = typename String::value_type;
    commandLine.clear();
    commandLine += Char('"');
    commandLine += directory;
    appendAscii(commandLine, "\\TessaroClientUninstallerCore.exe\"");
    for (const String &argument : arguments) {
        commandLine += Char(' ');
        appendArgument(commandLine, argument);
    }
    return commandLine.size() < commandLineCapacity;
}

} // namespace launcher

// Starts the maintenance program from the current directory with this program's
// arguments and waits for it. The arguments travel as a vector: no shell, no quoting.

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace {

bool currentDirectory(std::string &directory)
{
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    directory = buffer.data();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string directory;
    if (!currentDirectory(directory))
        return 1;
    std::string program = directory + "/TessaroClientUninstallerCore";

    std::vector<char *> arguments;
    arguments.push_back(&program[0]);
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    // glibc reports a failed exec here, so a missing program gives an error, not a child.
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ) != 0)
        return 1;

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

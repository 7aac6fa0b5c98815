#pragma once
// A built program left running in the background while a test talks to it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

// Starts `program` with `args`; its standard output and standard error go to
// the files `out` and `err` (created or emptied), its standard input is the
// test's own. An empty `cwd` keeps the test's working directory. Killed if it
// is still running when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& out, const std::filesystem::path& err,
                      const std::filesystem::path& cwd = {});
    ~BackgroundProcess() { kill(); }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // Sends `sig`; nothing once the program has ended.
    void signal(int sig);
    // Waits up to `seconds` for the program to end: its exit status (128 +
    // the signal that ended it), or -1 while it still runs. Once it has
    // ended, the same answer every time.
    int wait(int seconds);
    // Kills a program that still runs; its status stays -1.
    void kill();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace qz::test

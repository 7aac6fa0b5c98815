/*
 * Forks and execs a program, then tracks it through pid_, which is positive only while the child
 * has not been reaped. wait and kill both reap the child and reset pid_ to -1, after which signal
 * and kill do nothing and wait returns the stored status_.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qz::test {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& out, const std::filesystem::path& err,
                                     const std::filesystem::path& cwd) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Opened before the chdir, so relative out and err paths resolve against the test's
        // directory, not cwd.
        int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::string prog = program.string();
        std::vector<std::string> copy = args;
        std::vector<char*> argv{prog.data()};
        // execv wants mutable char pointers, so argv points into copy, which must not change
        // afterwards.
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
}

void BackgroundProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int BackgroundProcess::wait(int seconds) {
    if (pid_ <= 0) return status_;
    int st = 0;
    // Polls every 10 ms, so 2 seconds means 200 tries.
    for (int i = 0; i < seconds * 100; ++i) {
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            // Exit 3 gives 3; death by SIGTERM (15) gives 143.
            return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ is kept, so a later wait, signal or kill still reaches the child.
    return -1;
}

void BackgroundProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace qz::test

#pragma once
// qzdevice as a background process for end-to-end tests: started on a
// pseudo-terminal linked at <dir>/<name>, its standard error kept in
// <dir>/<name>.err.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {

class QzDevice {
public:
    // `args` come after --link; the caller gives --flash and the rest.
    QzDevice(const std::filesystem::path& dir, const std::string& name, std::vector<std::string> args)
        : link_((dir / name).string()), err_((dir / (name + ".err")).string()) {
        std::vector<std::string> all = {"--link", link_};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 1);
            ::dup2(err, 2);
            std::string prog = program_path("qzdevice").string();
            std::vector<char*> argv{prog.data()};
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 500 && ::access(link_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~QzDevice() { stop(); }
    QzDevice(const QzDevice&) = delete;
    QzDevice& operator=(const QzDevice&) = delete;

    const std::string& link() const { return link_; }
    std::string log() const { return read_text(err_); }

    // Stops the device (it saves what it should) and returns its exit status.
    int stop() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        return wait();
    }
    // Waits up to `seconds` for the device to end by itself, then stops it.
    int wait(int seconds = 10) {
        if (pid_ <= 0) return status_;
        int st = 0;
        for (int i = 0; i < seconds * 100; ++i) {
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return status_ = -1;
    }

private:
    std::string link_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace qz::test

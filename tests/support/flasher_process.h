#pragma once
// qzflash as a background process for end-to-end tests that signal it: run
// in <dir>, its standard output kept in <dir>/flash.out and its standard
// error (notes and timings) in <dir>/flash.err.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/background_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {

class QzFlash {
public:
    QzFlash(const std::filesystem::path& dir, const std::vector<std::string>& args)
        : out_(dir / "flash.out"), err_(dir / "flash.err"), process_(program_path("qzflash"), args, out_, err_, dir) {}

    // What it has written so far.
    std::string out() const { return text_of(out_); }
    std::string err() const { return text_of(err_); }
    // Waits up to `seconds` for `text` in the standard output.
    bool wait_for(const std::string& text, int seconds = 30) const {
        for (int i = 0; i < seconds * 100; ++i) {
            if (out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void signal(int sig) { process_.signal(sig); }
    // The exit status, or -1 when it has not ended within `seconds`.
    int wait(int seconds) { return process_.wait(seconds); }
    // Ctrl-C: the exit status, or -1 when it has not ended within 10 s.
    int interrupt() {
        signal(SIGINT);
        return wait(10);
    }

private:
    // The file may not be there yet while the program starts.
    static std::string text_of(const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec) ? read_text(path) : std::string();
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    BackgroundProcess process_;
};

}  // namespace qz::test

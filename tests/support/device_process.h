#pragma once
// qzdevice as a background process for end-to-end tests: started on a
// pseudo-terminal linked at <dir>/<name>, its standard error kept in
// <dir>/<name>.err.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/background_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {

class QzDevice {
public:
    // `args` come after --link; the caller gives --flash and the rest.
    QzDevice(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args)
        : link_((dir / name).string()),
          err_((dir / (name + ".err")).string()),
          process_(program_path("qzdevice"), with_link(link_, args), "/dev/null", err_) {
        for (int i = 0; i < 500 && ::access(link_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~QzDevice() { stop(); }

    const std::string& link() const { return link_; }
    std::string log() const { return read_text(err_); }

    // Stops the device (it saves what it should) and returns its exit status.
    int stop() {
        process_.signal(SIGTERM);
        return wait();
    }
    // Waits up to `seconds` for the device to end by itself, then kills it
    // (the status is then -1).
    int wait(int seconds = 10) {
        const int status = process_.wait(seconds);
        process_.kill();
        return status;
    }

private:
    static std::vector<std::string> with_link(const std::string& link, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--link", link};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::string link_;
    std::string err_;
    BackgroundProcess process_;
};

}  // namespace qz::test

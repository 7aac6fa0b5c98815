// qzflash: writes a user-code image into a QZ device over a serial port.
// The program's entry point is per platform (main_posix.cpp, main_win32.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "flasher/agent.h"
#include "flasher/cli.h"
#include "flasher/console.h"
#include "flasher/program.h"

namespace qz::flash {
namespace {

class StderrConsole final : public Console {
public:
    // `shared`: standard output, when both streams show on one terminal.
    explicit StderrConsole(StdoutConsole* shared) : shared_(shared) {}
    void write(std::string_view text) override {
        if (shared_) shared_->end_line();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

private:
    StdoutConsole* shared_;
};

}  // namespace

int run_program(const std::vector<std::string>& args) {
    StdoutConsole out;
    const bool terminal = stream_is_terminal(stdout);
    StderrConsole err(terminal && stream_is_terminal(stderr) ? &out : nullptr);
    const int status = qzflash_main(args, out, err, upgrade_agent());
    if (terminal) out.end_line();
    return status;
}

}  // namespace qz::flash

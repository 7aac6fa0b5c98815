// qzflash's entry point on POSIX systems: Ctrl-C, a terminal's hang-up and
// SIGTERM ask the run to stop.
#include <signal.h>
#include <unistd.h>

#include "flasher/interrupt.h"
#include "flasher/program.h"

namespace qz::flash {

bool stream_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

}  // namespace qz::flash

namespace {

void on_signal(int) { qz::flash::request_interrupt(); }

}  // namespace

int main(int argc, char** argv) {
    // No SA_RESTART: a blocked wait returns at once and the run ends promptly.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return qz::flash::run_program(std::vector<std::string>(argv + 1, argv + argc));
}

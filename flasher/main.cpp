// qzflash: writes a user-code image into a QZ device over a serial port.
#include <cstdio>
#include <string>
#include <vector>

#include "flasher/agent.h"
#include "flasher/cli.h"
#include "flasher/console.h"
#include "flasher/interrupt.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

class StderrConsole final : public qz::flash::Console {
public:
    // `shared`: standard output, when both streams show on one terminal.
    explicit StderrConsole(qz::flash::StdoutConsole* shared) : shared_(shared) {}
    void write(std::string_view text) override {
        if (shared_) shared_->end_line();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

private:
    qz::flash::StdoutConsole* shared_;
};

bool is_terminal(std::FILE* stream);

int run(const std::vector<std::string>& args) {
    qz::flash::StdoutConsole out;
    const bool terminal = is_terminal(stdout);
    StderrConsole err(terminal && is_terminal(stderr) ? &out : nullptr);
    const int status = qz::flash::qzflash_main(args, out, err, qz::flash::upgrade_agent());
    if (terminal) out.end_line();
    return status;
}

#if defined(_WIN32)

std::atomic<bool> finished{false};

// Runs on a thread of its own. Closing the console ends the process once the
// handler returns, so that case waits (a little less than the system allows)
// for the upgrade to print its last line and close the port.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    qz::flash::request_interrupt();
    if (event == CTRL_CLOSE_EVENT)
        for (int i = 0; i < 400 && !finished.load(); ++i) Sleep(10);
    return TRUE;
}

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

#else

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

void on_signal(int) { qz::flash::request_interrupt(); }

#endif

}  // namespace

#if defined(_WIN32)
// Arguments as wide characters, so that paths in any script open.
int wmain(int argc, wchar_t** argv) {
    // The messages are exact bytes: no "\n" -> "\r\n" translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
    const int status = run(args);
    finished.store(true);
    return status;
}
#else
int main(int argc, char** argv) {
    // No SA_RESTART: a blocked wait returns at once and the run ends promptly.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

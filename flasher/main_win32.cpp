// qzflash's entry point on Windows: the arguments as wide characters (so that
// paths in any script open), exact output bytes, and Ctrl-C, Ctrl-Break and
// closing the console asking the run to stop.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>

#include "common/win32_text.h"
#include "flasher/interrupt.h"
#include "flasher/program.h"

namespace qz::flash {

bool stream_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace qz::flash

namespace {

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The messages are exact bytes: no "\n" -> "\r\n" translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(qz::utf8_of(argv[i]));
    const int status = qz::flash::run_program(args);
    finished.store(true);
    return status;
}

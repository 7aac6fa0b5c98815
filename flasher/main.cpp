// qzflash: writes a user-code image into a QZ device over a serial port.
#include "flasher/agent.h"
#include "flasher/cli.h"
#include "flasher/console.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#else
#include <cstdio>
#endif

namespace {

class StderrConsole final : public qz::flash::Console {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The messages are exact bytes: no "\n" -> "\r\n" translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    qz::flash::StdoutConsole out;
    StderrConsole err;
    return qz::flash::qzflash_main(argc, argv, out, err, qz::flash::upgrade_agent());
}

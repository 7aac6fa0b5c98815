#include "common/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "common/win32_text.h"

namespace qz {

std::vector<std::string> prepare_console(int argc, char** argv) {
    // Bytes out as written: no "\r\n" for "\n", and UTF-8 shown as such on a console.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The console's own code page comes back when the program ends, as the
    // console outlives it.
    static const UINT previous = ::GetConsoleOutputCP();
    if (previous != 0 && previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { ::SetConsoleOutputCP(previous); });

    // The narrow argv is in the ANSI code page, which loses characters; the
    // wide command line has them all.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return args;
}

}  // namespace qz

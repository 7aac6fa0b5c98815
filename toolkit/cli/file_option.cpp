/*
 * Opens a file for binary reading and hands it over with shared ownership, refusing directories.
 */
#include "toolkit/cli/file_option.h"

#include <cerrno>
#include <sys/stat.h>

namespace qz::cli {

std::optional<InputFile> open_input_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    struct stat st{};
    // fopen in read mode can succeed on a directory, so the type is checked here.
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(f);
        errno = err;  // callers report strerror(errno)
        return std::nullopt;
    }
    return InputFile{path, std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); })};
}

}  // namespace qz::cli

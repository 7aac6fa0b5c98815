#include "toolkit/bin_process/same_file.h"

#include <sys/stat.h>

#include <optional>

#include "toolkit/error.h"

namespace qz::bin_process {
namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> id_of(std::FILE* handle) {
    struct stat st{};
    if (!handle || ::fstat(::fileno(handle), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void refuse_same(const std::optional<FileId>& in, const std::filesystem::path& input,
                 const std::filesystem::path& output) {
    if (!in) return;
    auto out = id_of(output);
    if (out && *out == *in)
        throw Error("output " + output.string() + " is the input file " + input.string() +
                    " itself; nothing written");
}

}  // namespace

void refuse_output_over_input(const std::filesystem::path& input, const std::filesystem::path& output) {
    refuse_same(id_of(input), input, output);
}

void refuse_output_over_input(std::FILE* input_handle, const std::filesystem::path& input,
                              const std::filesystem::path& output) {
    refuse_same(id_of(input_handle), input, output);
}

}  // namespace qz::bin_process

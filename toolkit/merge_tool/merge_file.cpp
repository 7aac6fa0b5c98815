#include "toolkit/merge_tool/merge_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <vector>

#include "toolkit/error.h"

namespace qz::merge_tool {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> working_directory() {
    std::error_code ec;
    fs::path cwd = fs::canonical(fs::current_path(ec), ec);
    if (ec) return std::nullopt;
    return cwd.string();
}

[[noreturn]] void fail_io(const std::string& what, const fs::path& path, int err) {
    throw Error(what + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

void add_common_options(cli::Command& cmd, Options& options, bool with_asr_dir) {
    // -i takes an optional value so that "-i" alone reaches the handler, which
    // rejects it; the option then holds no value.
    options.input_dir = working_directory();
    std::optional<std::string>* input_dir = &options.input_dir;
    auto* input = cmd.app().add_option_function<std::vector<std::string>>(
        "-i,--input-dir",
        [input_dir](const std::vector<std::string>& v) {
            if (v.empty() || v.back().empty()) input_dir->reset();
            else *input_dir = v.back();
        },
        text::INPUT_DIR_HELP);
    input->expected(0, 1);
    input->type_name("DIR");

    cmd.add_optional_text("-o,--output-name", options.output_name, text::OUTPUT_NAME_HELP)->type_name("NAME");
    if (with_asr_dir)
        cmd.add_optional_text("-a,--asr-dir", options.asr_dir, text::ASR_DIR_HELP)->type_name("DIR");
}

std::string output_path_for(std::string_view base) {
    std::string dir(base);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string last = fs::path(dir).filename().string();
    if (last.empty() || last == "." || last == ".." || last == "/")
        throw Error("can't name the output file after '" + std::string(base) + "': it has no directory name");
    return dir + "/" + fs::path(last).stem().string() + ".bin";
}

MergePaths merge_paths(const Options& options, bool use_output_name) {
    if (!options.input_dir) throw Error("argument -i/--input-dir: expected a directory");
    MergePaths paths;
    paths.input_dir = *options.input_dir;
    paths.base = (use_output_name && options.output_name) ? *options.output_name : paths.input_dir;
    paths.output = output_path_for(paths.base);
    return paths;
}

void print_merge_paths(const MergePaths& paths) {
    std::cout << text::INPUT_DIR_LABEL << ' ' << paths.input_dir << '\n'
              << text::OUTPUT_NAME_LABEL << ' ' << paths.output << '\n';
}

void require_directories(const MergePaths& paths) {
    std::error_code ec;
    if (!fs::is_directory(paths.input_dir, ec))
        throw Error("input directory " + paths.input_dir +
                    (fs::exists(paths.input_dir, ec) ? " is not a directory" : " does not exist"));
    if (!fs::is_directory(paths.base, ec)) throw Error("output directory " + paths.base + " does not exist");
}

SourceFile::SourceFile(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail_io("cannot open", path_, errno);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        ::close(fd_);
        fail_io("cannot read", path_, err);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SourceFile::expect_size(std::uint64_t listed) const {
    if (size_ != listed)
        throw Error(path_.string() + " changed while merging (" + std::to_string(listed) + " bytes when listed, " +
                    std::to_string(size_) + " now)");
}

void SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    std::size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io("cannot read", path_, errno);
        }
        if (n == 0) throw Error("cannot read " + path_.string() + ": the file ended early");
        done += static_cast<std::size_t>(n);
    }
}

void SourceFile::copy_to(AtomicOutput& out, std::uint64_t count) const {
    if (out.copy_from(fd_, 0, count, path_) < count)
        throw Error("cannot read " + path_.string() + ": the file ended early");
}

}  // namespace qz::merge_tool

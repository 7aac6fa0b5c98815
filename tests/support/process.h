#pragma once
// Running the built programs as processes in end-to-end tests.
#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` (a path) with `args` in `cwd`, standard input from /dev/null;
// captures both output streams. Kills it after `timeout_seconds`.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd = std::filesystem::current_path(),
                          int timeout_seconds = 120);

// A built program: QZ_BIN_DIR/<name>.
std::filesystem::path program_path(const std::string& name);

// Runs qzkit from the build tree.
inline ProcessResult run_qzkit(const std::vector<std::string>& args,
                               const std::filesystem::path& cwd = std::filesystem::current_path()) {
    return run_process(program_path("qzkit"), args, cwd);
}

}  // namespace qz::test

/*
 * Finds the resource folder from the running executable's link in /proc, with the current
 * directory as the base when that link can't be read.
 */
#include "toolkit/resources.h"

#include <system_error>

namespace qz {

std::filesystem::path resource_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path dir = ec ? std::filesystem::current_path() : exe.parent_path();
    std::filesystem::path beside = dir / "binary";
    if (std::filesystem::is_directory(beside, ec)) return beside;
    return dir.parent_path() / "share" / "qzkit" / "binary";
}

}  // namespace qz

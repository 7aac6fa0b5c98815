#pragma once
#include <filesystem>

namespace qz {

// The folder "binary" of the toolkit's resource directory: <exe dir>/binary
// when it exists, else <exe dir>/../share/qzkit/binary (an installed toolkit).
std::filesystem::path resource_dir();

}  // namespace qz

#include "toolkit/resources.h"

#include <windows.h>

#include <string>

namespace qz {

std::filesystem::path resource_dir() {
    // The folder "binary" beside qzkit.exe, as the zip lays them out.
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return std::filesystem::current_path() / "binary";
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    return std::filesystem::path(exe).parent_path() / "binary";
}

}  // namespace qz

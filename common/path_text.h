#pragma once
// Paths and text. File names on our command lines, in ini files and in
// messages are UTF-8 on every platform; a path made from such a name must
// say so, as a std::string is taken in the system's narrow encoding where
// that is not UTF-8 (Windows). A path's string() is UTF-8 on both.
#include <filesystem>
#include <string>
#include <string_view>

namespace qz {

// The path named by UTF-8 text.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The UTF-8 text of a path.
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

}  // namespace qz

namespace qz {

// A path parameter that takes a path, or UTF-8 text naming one (an option's
// value, a name put together from others).
class PathArg {
public:
    PathArg(const std::filesystem::path& path) : path_(path) {}
    PathArg(const std::string& utf8) : path_(utf8_path(utf8)) {}
    PathArg(const char* utf8) : path_(utf8_path(utf8)) {}
    operator const std::filesystem::path&() const { return path_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qz

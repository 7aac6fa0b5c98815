// What only Windows does to files: names in any characters through the wide
// calls, paths longer than 260 characters, a target held open by another
// program or marked read-only (the replace fails, naming the file, and the
// original stays).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/path_text.h"
#include "support/temp_dir.h"

namespace {

using qz::test::TempDir;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string contents_of(const fs::path& path) {
    auto file = qz::open_input_file(path);
    auto bytes = file->contents();
    return {bytes.begin(), bytes.end()};
}

// The names in `dir`, the temporary files of a failed replace included.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(qz::path_text(entry.path().filename()));
    return names;
}

std::string message_of_replace(const fs::path& target, std::string_view text) {
    try {
        qz::write_file_atomically(target, bytes_of(text));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(WindowsFiles, ChineseNamesGoThroughUtf8Text) {
    TempDir dir;
    const std::string folder = qz::path_text(dir.path()) + "/客厅 [1]{DEMO}";
    fs::create_directory(qz::utf8_path(folder));
    const std::string name = folder + "/命令词.bin";
    qz::write_file_atomically(name, bytes_of("中文"));  // UTF-8 text as the path
    EXPECT_EQ(contents_of(qz::utf8_path(name)), "中文");
    // The folder lists the name as it was written, and the file under either spelling is one file.
    EXPECT_EQ(names_in(qz::utf8_path(folder)), std::vector<std::string>{"命令词.bin"});
    const auto a = qz::file_identity(name);
    const auto b = qz::file_identity(qz::utf8_path(folder) / qz::utf8_path("命令词.bin"));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    // A missing file is named in UTF-8 in the message.
    try {
        qz::open_input_file(folder + "/没有.bin");
        ADD_FAILURE() << "opened a missing file";
    } catch (const qz::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("没有.bin"), std::string::npos) << e.what();
    }
}

TEST(WindowsFiles, PathsLongerThan260Characters) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 8; ++i) deep /= qz::utf8_path(std::string(40, static_cast<char>('a' + i)) + "目录");
    fs::create_directories(deep);
    const fs::path file = deep / "image.bin";
    ASSERT_GT(file.wstring().size(), 300u);
    qz::write_file_atomically(file, bytes_of("long"));
    qz::write_file_atomically(file, bytes_of("longer"));  // replaced in place
    EXPECT_EQ(contents_of(file), "longer");
}

TEST(WindowsFiles, ATargetHeldOpenWithoutSharingStaysAsItWas) {
    TempDir dir;
    const fs::path target = dir.path() / qz::utf8_path("提示音.mp3");
    qz::write_file_atomically(target, bytes_of("original"));
    HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string message = message_of_replace(target, "rewritten");
    ::CloseHandle(held);
    EXPECT_NE(message.find("cannot replace"), std::string::npos) << message;
    EXPECT_NE(message.find("提示音.mp3"), std::string::npos) << message;
    EXPECT_EQ(contents_of(target), "original");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"提示音.mp3"});  // no temporary file left
}

TEST(WindowsFiles, AReadOnlyTargetStaysAsItWas) {
    TempDir dir;
    const fs::path target = dir.path() / qz::utf8_path("[1]客厅.xls");
    qz::write_file_atomically(target, bytes_of("original"));
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string message = message_of_replace(target, "rewritten");
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(message.find("cannot replace"), std::string::npos) << message;
    EXPECT_NE(message.find("read-only"), std::string::npos) << message;
    EXPECT_NE(message.find("[1]客厅.xls"), std::string::npos) << message;
    EXPECT_EQ(contents_of(target), "original");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"[1]客厅.xls"});
}

}  // namespace

/*
 * Gives tests a scratch directory that lives as long as its TempDir object, plus helpers that
 * write, read and generate file contents. Files are opened in binary mode, so bytes pass through
 * without newline translation, and a file that cannot be opened throws with its path in the
 * message.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qz::test {

TempDir::TempDir() {
    // A name nobody has: created, not found.
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "qztest.";
        // sizeof counts the closing NUL, so the minus one leaves 36 usable characters.
        for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        std::error_code ec;
        // create_directory returns false both for a name already taken and for an error, so either
        // leads to another try; a parent that cannot be written fails all 100 and ends in the
        // throw.
        if (std::filesystem::create_directory(parent / name, ec)) {
            path_ = parent / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + parent.string());
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // istreambuf_iterator takes raw characters without skipping whitespace; an empty file gives an
    // empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    // A xorshift generator would stay at zero forever, so the + 1 gives seed 0 a working state of
    // 1. Its first round reaches 0x42021, whose low byte 0x21 is the first output. The same seed
    // repeats the same bytes, and a shorter size gives a prefix of a longer one.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

}  // namespace qz::test

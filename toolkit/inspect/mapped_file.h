#pragma once
// A file mapped read-only into memory for as long as the object lives, so a
// large image is read once, by the page cache, and never copied.
#include <cstdint>
#include <filesystem>
#include <span>

namespace qz::inspect {

class MappedFile {
public:
    // Throws std::runtime_error naming the file when it can't be opened,
    // isn't a regular file or can't be mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* map_ = nullptr;
};

}  // namespace qz::inspect

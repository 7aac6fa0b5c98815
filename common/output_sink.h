#pragma once
// Where a command's output goes: the file being written (main), or memory
// (tests, fuzz targets). The entry points of the toolkit's commands write
// through an OutputSink, so that main streams its inputs into the file while
// the same code runs on bytes in memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/path_text.h"

namespace qz {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    void write(std::string_view text) {
        write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Appends `count` copies of `byte`.
    virtual void fill(std::uint8_t byte, std::uint64_t count) = 0;
    // Writes over bytes already written, from `offset` on; later writes append.
    virtual void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Bytes written so far.
    virtual std::uint64_t size() const = 0;
    // Appends up to `count` bytes of `file` from `offset` on, fewer only where
    // the file ends; returns the bytes appended. Read and written here; a file
    // sink lets the kernel copy file to file.
    virtual std::uint64_t copy(const InputFile& file, std::uint64_t offset, std::uint64_t count);
};

// Output kept in memory.
class MemoryOutput final : public OutputSink {
public:
    using OutputSink::write;
    void write(std::span<const std::uint8_t> bytes) override;
    void fill(std::uint8_t byte, std::uint64_t count) override;
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    std::uint64_t size() const override { return bytes.size(); }

    std::vector<std::uint8_t> bytes;
};

// An output file, whole or not at all (an AtomicOutput). It is created when
// open() is called or at the first write, so a command that ends before it
// writes anything leaves no file and touches none; commit() puts it in place
// if it was created.
class FileOutput final : public OutputSink {
public:
    explicit FileOutput(const PathArg& target) : target_(target.path()) {}

    // Creates the temporary file now (so that an output that can't be created
    // is reported before any input is read).
    void open();
    bool opened() const { return out_.has_value(); }
    void commit();

    using OutputSink::write;
    void write(std::span<const std::uint8_t> bytes) override;
    void fill(std::uint8_t byte, std::uint64_t count) override;
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    std::uint64_t size() const override { return out_ ? out_->size() : 0; }
    std::uint64_t copy(const InputFile& file, std::uint64_t offset, std::uint64_t count) override;

    const std::filesystem::path& target() const { return target_; }

private:
    AtomicOutput& file();

    std::filesystem::path target_;
    std::optional<AtomicOutput> out_;
};

}  // namespace qz

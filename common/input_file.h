#pragma once
// The one way the toolkit reads input files: open by path, the size, reads
// at an offset, or the whole content (mapped where the file allows it, else
// read). Failures throw InputError, whose message names the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/path_text.h"

namespace qz {

class AtomicOutput;

struct InputError : Error {
    // `reason`: what went wrong, without the path (the system's words).
    InputError(const std::string& message, std::string reason) : Error(message), reason(std::move(reason)) {}
    std::string reason;
};

// Which file on disk a file is: the same for every name it has (paths spelt
// differently, hard and symbolic links), different for any other file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class InputFile {
public:
    virtual ~InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The path as it was given.
    const std::string& path() const { return path_; }
    virtual std::uint64_t size() const = 0;
    // Whether size() is known before reading: a regular file, or bytes in
    // memory. A pipe or a device reports a size that says nothing of its bytes.
    virtual bool sized() const { return false; }
    // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
    virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    // The whole content; valid as long as this object.
    virtual std::span<const std::uint8_t> contents() = 0;
    // A hint that the content read so far is not needed soon: where it is
    // mapped, its pages leave memory and are read from the file again if used.
    virtual void release_contents_pages() {}
    // Appends up to `count` bytes from `offset` on to `out`, fewer only where
    // the file ends; returns the bytes appended. Through read_at unless the
    // file knows a faster way (a file on disk is copied by the kernel).
    virtual std::uint64_t copy_to(AtomicOutput& out, std::uint64_t offset, std::uint64_t count) const;
    // Which file on disk was opened; none for bytes that are not a file on disk.
    virtual std::optional<FileIdentity> identity() const { return std::nullopt; }

protected:
    explicit InputFile(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};

// Opens a file for reading. Throws InputError "cannot open <path>: <reason>"
// (a directory too: "Is a directory").
std::unique_ptr<InputFile> open_input_file(const PathArg& path);

// Opens a file that must be a regular file (one to be replaced by a rewritten
// copy). Anything else, a directory, device or named pipe, throws InputError
// "not a regular file: <path>" (a named pipe without waiting for a writer);
// a file that can't be opened, "cannot open <path>: <reason>".
std::unique_ptr<InputFile> open_regular_input_file(const PathArg& path);

// The identity of the file `path` names (links followed); none when it names none.
std::optional<FileIdentity> file_identity(const PathArg& path);

// Bytes in memory that read like a file of that name (data already at hand; tests).
std::unique_ptr<InputFile> memory_input_file(std::string path, std::vector<std::uint8_t> bytes);

// The whole content of a file, copied out. Throws InputError naming the path.
std::vector<std::uint8_t> read_whole_file(const PathArg& path);

}  // namespace qz

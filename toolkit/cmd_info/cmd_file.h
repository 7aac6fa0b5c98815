#pragma once
// The layout of the command-information file (format versions 1 to 3).
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"
#include "toolkit/cmd_info/tables.h"

namespace qz::cmd_info {

// The most models a file holds: its model count is one byte.
inline constexpr std::size_t kMaxModels = 0xFF;

std::size_t get_model_head_size(const Format& format);
std::size_t get_model_size(const ModelOutput& model, const Format& format);

// Where a command-information file is written: its bytes appended in order,
// and its head written again in place at the end (the models' offsets are
// known last).
class FileSink {
public:
    virtual ~FileSink() = default;
    virtual void append(std::span<const std::uint8_t> bytes) = 0;
    // Writes over bytes already appended, from `offset` on.
    virtual void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// A file kept in memory.
class MemorySink final : public FileSink {
public:
    void append(std::span<const std::uint8_t> bytes) override { this->bytes.insert(this->bytes.end(), bytes.begin(), bytes.end()); }
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> bytes;
};

// Writes a command-information file model by model, so that each model's
// tables can be let go as soon as they are written. Room for the file's head
// is left first and the head written into it by finish(), which also appends
// the checksum.
//
// A count, offset or size that doesn't fit its field is kept, not thrown:
// finish() throws qz::Error for the first in the order of the file's fields
// (the model list, then the models' heads), so that the same file gives the
// same error whether its models came one by one or all at the end. Nothing
// is appended for a model after such a fault; the sink's bytes are then no
// file to keep.
class CmdFileWriter {
public:
    // `models`: how many add() will follow; `voice_index_table`: the list
    // shared by all models (empty where each model has its own). Throws
    // qz::Error at once for a model count or a shared list too large for the
    // file's head.
    CmdFileWriter(FileSink& sink, const Format& format, const Identifier& identifier, std::size_t models,
                  const Table& voice_index_table);
    void add(const ModelOutput& model);
    // Throws the first fault of the model list that `models`, added next,
    // would make: for a caller that has every model before the first add(),
    // so that no model's head is made (and logged) for a file whose model
    // list can't be written.
    void check_model_list(std::span<const ModelOutput> models) const;
    void finish();

private:
    void append(std::span<const std::uint8_t> bytes);

    FileSink& sink_;
    const Format& format_;
    std::size_t models_;
    std::size_t added_ = 0;
    std::vector<std::uint8_t> head_;  // the file's head, the model list filled in by add()
    std::size_t list_at_ = 0;         // where the model list starts in head_
    std::uint64_t next_model_ = 0;    // the offset of the next model's head
    std::uint64_t sum_ = 0;           // of the bytes appended but the head's room
    std::exception_ptr list_fault_, head_fault_;  // the first of each, thrown by finish()
};

// The whole file from every model's tables at once; a count, offset or size
// that doesn't fit its field throws qz::Error.
void write_cmd_info(FileSink& sink, const Tables& tables, const Identifier& identifier, const Format& format);

}  // namespace qz::cmd_info

#pragma once
// What changed between two files of one kind: a comparison of the two files'
// descriptions (the decoders `qzkit inspect` uses) plus byte comparisons of
// the blocks the descriptions locate (partitions, merge entries, audio).
//
//   Side a = side_of_bytes("old.bin", old_bytes, qz::decoder_table());
//   Side b = side_of_bytes("new.bin", new_bytes, qz::decoder_table());
//   Comparison c = compare(a, b, {});
//   for (const Change& ch : c.changes) ...   // empty: the same
//
// Pure: bytes in, a list of changes out; the subcommand reads the files.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/description.h"
#include "common/error.h"
#include "toolkit/inspect/decoder.h"

namespace qz::diff {

// One side of a comparison: a file's bytes and their description, or a
// record's description alone (the JSON `qzflash --read-table --json` prints),
// which has no bytes to compare.
struct Side {
    std::string name;
    std::string family;  // the name of the decoder that took it ("firmware image", ...); "unknown" for none
    std::uint64_t size = 0;
    std::span<const std::uint8_t> bytes;  // empty for a description alone
    bool has_bytes = true;
    inspect::Description description;
};

// A file's bytes as a side: its description from the first of `decoders`
// that takes it (qz::decoder_table() holds every kind qzkit writes); a
// partition table record's description when the bytes are the JSON of one.
// Throws InputProblem for JSON that describes no record.
Side side_of_bytes(std::string name, std::span<const std::uint8_t> bytes, std::span<const inspect::Decoder> decoders);

// The two files can't be compared (different kinds, a kind no decoder knows,
// JSON that isn't a record's description): exit status 2.
struct InputProblem : Error {
    using Error::Error;
};

struct CompareOptions {
    bool only_meta = false;  // structure only: no contents, CRCs or checksums
};

// Where two blocks of bytes first differ and how many 4 KiB sectors differ
// (counted from the block's start; bytes only one block has count as differing).
struct ContentsChange {
    std::uint64_t first = 0;  // offset in the block
    std::uint64_t address = 0;  // where that offset lies in the first file
    std::uint64_t sectors = 0;
    std::uint64_t sectors_total = 0;
};

struct Change {
    std::string where;  // "record", "user_code1", "id 2", "model 1: 打开空调", "audio", "" for the file
    std::string what;   // "added", "removed", a field or column name, "contents"
    std::optional<describe::Value> a, b;  // the values, when a value changed
    std::string detail;  // "moved", or where contents differ
    std::optional<ContentsChange> contents;
};

struct Comparison {
    std::string family;  // "firmware image", "command-information file", ...
    std::vector<Change> changes;
    // Prompts: whether the audio after the tag is the same, with the sample counts.
    std::optional<std::string> audio;
    // Records (and the records of images and flashes): every entry of the
    // table in record order with its verdict: "same", "different", "added",
    // "removed" or "empty" (in neither).
    std::vector<std::pair<std::string, std::string>> entries;
    bool same() const { return changes.empty(); }
};

// Compares two sides. Throws InputProblem when they are of different kinds
// (a firmware image or flash and a record compare by their records).
Comparison compare(const Side& a, const Side& b, const CompareOptions& options);

// Compares two blocks; nullopt when they are equal.
std::optional<ContentsChange> compare_blocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace qz::diff

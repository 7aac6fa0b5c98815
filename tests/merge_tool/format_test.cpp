// The merge formats on bytes: numbered names, the indexed and group layouts,
// the info structure, the prun_table record and the choice of optimize data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "model_builder.h"
#include "common/error.h"
#include "toolkit/merge_tool/group_file.h"
#include "toolkit/merge_tool/indexed_file.h"
#include "toolkit/merge_tool/info_struct.h"
#include "toolkit/merge_tool/merge_record.h"

namespace qz::merge_tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// Reads low byte first; at + 3 must lie inside b. The cast on the top byte keeps the shift out of
// the sign bit of int.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// A sink like AtomicOutput, on a byte vector.
struct VectorSink {
    Bytes bytes;
    // Appends only, so a block lands at its planned offset only if everything before it has been
    // written at full length.
    void write(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void fill(std::uint8_t v, std::uint64_t n) { bytes.insert(bytes.end(), n, v); }
    std::uint64_t size() const { return bytes.size(); }
};

// Lays out and writes in one go. blocks[k] belongs to records[k] and must have exactly the size
// that the record states.
Bytes write_indexed(const std::vector<MergeRecord>& records, const std::vector<Bytes>& blocks) {
    IndexedLayout layout = layout_indexed_file(records);
    VectorSink sink;
    write_indexed_file(sink, layout, std::span<const MergeRecord>(records),
                       [&](std::size_t k, VectorSink& out) { out.write(blocks[k]); });
    // The layout knows only the stated sizes, so this catches a fill or block that differs from
    // the plan.
    EXPECT_EQ(sink.size(), layout.file_size);
    return sink.bytes;
}

TEST(IndexedFile, OneEntryIsPaddedToSixteenAndNotAfterwards) {
    Bytes file = write_indexed({{"[5]a", 3, 5}}, {{'x', 'y', 'z'}});
    // The table takes 2 + 10 = 12 bytes: count 1, id 5, offset 16, size 3. Four fill bytes lead to
    // offset 16, and the file ends at 19 without fill after the last block.
    const Bytes expected = {1, 0,  5,    0,    16,   0,    0,    0,   3, 0, 0, 0,  // table ends at 12
                            0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y', 'z'};
    EXPECT_EQ(file, expected);
}

TEST(IndexedFile, OffsetsFollowTheUp16Rule) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::vector<std::uint64_t> offsets;
    };
    // The first offset is 2 + 10 * n rounded up to 16, and each later one is the previous end
    // rounded up. For two blocks of 140: 22 becomes 32, then 32 + 140 = 172 becomes 176. For sizes
    // 4, 0, 2: 36 becomes 48, and the empty block leaves 48 for the next.
    const Case cases[] = {
        {"three entries: the table ends at 32, no fill before the first block", {1, 1, 1}, {32, 48, 64}},
        {"an empty entry shares its offset with the next", {4, 0, 2}, {32, 48, 48}},
        {"two DNN models of 100 bytes with 40 bytes of optimize data", {140, 140}, {32, 176}},
        {"blocks already aligned get no fill", {16, 32, 5}, {32, 48, 80}},
    };
    for (const Case& c : cases) {
        std::vector<MergeRecord> records;
        std::vector<Bytes> blocks;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            records.push_back({"f", c.sizes[k], static_cast<std::uint32_t>(k)});
            // Each block is filled with its own index, so swapped blocks show up, and no block
            // byte equals the 0xFF fill.
            blocks.push_back(Bytes(c.sizes[k], static_cast<std::uint8_t>(k)));
        }
        Bytes file = write_indexed(records, blocks);
        ASSERT_EQ(u16_at(file, 0), c.sizes.size()) << c.what;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            // Entry k starts at 2 + 10 * k and holds a 2-byte id, a 4-byte offset and a 4-byte
            // size.
            EXPECT_EQ(u16_at(file, 2 + 10 * k), k) << c.what;
            EXPECT_EQ(u32_at(file, 4 + 10 * k), c.offsets[k]) << c.what;
            EXPECT_EQ(u32_at(file, 8 + 10 * k), c.sizes[k]) << c.what;
            EXPECT_EQ(Bytes(file.begin() + c.offsets[k], file.begin() + c.offsets[k] + c.sizes[k]), blocks[k])
                << c.what;
        }
        // Nothing may follow the last block, not even fill up to the next multiple of 16.
        EXPECT_EQ(file.size(), c.offsets.back() + c.sizes.back()) << c.what;
        // Everything between the table, the blocks and the next block is fill.
        std::vector<bool> used(file.size(), false);
        // Marks the table and then the blocks; each byte left unmarked must be fill.
        for (std::size_t i = 0; i < 2 + 10 * c.sizes.size(); ++i) used[i] = true;
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
            for (std::size_t i = 0; i < c.sizes[k]; ++i) used[c.offsets[k] + i] = true;
        for (std::size_t i = 0; i < file.size(); ++i)
            if (!used[i]) {
                EXPECT_EQ(file[i], 0xFF) << c.what << " at " << i;
            }
    }
}

TEST(IndexedFile, ValuesThatDontFitAreRefusedNotWrapped) {
    struct Case {
        const char* what;
        std::vector<MergeRecord> records;
        const char* message;
    };
    const std::uint64_t four_gib = 0x100000000;
    // In the last case both sizes and ids fit. The table of two entries puts "a" at 32, so "b"
    // would start past 32 + 0xFFFFFFF0 = 0x100000010, which needs 33 bits.
    const Case cases[] = {
        {"id above 65535", {{"[70000]x", 1, 70000}}, "[70000]x: id 70000 is above 65535"},
        {"size beyond 32 bits", {{"big", four_gib, 1}}, "big: 4294967296 bytes"},
        {"offset beyond 32 bits", {{"a", 0xFFFFFFF0, 1}, {"b", 1, 2}}, "b: would start beyond 4 GiB"},
    };
    for (const Case& c : cases) {
        try {
            layout_indexed_file(c.records);
            // Reached only when the layout did not throw; it records the failure and the loop goes
            // on with the next case.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
    // 65535 records fit, one more doesn't.
    std::vector<MergeRecord> many(65535, MergeRecord{"f", 0, 1});
    // The count is stored in 16 bits. The records are empty and share id 1, so repeated ids are
    // accepted, and the one added next is refused for the count alone.
    EXPECT_NO_THROW(layout_indexed_file(many));
    many.push_back({"f", 0, 1});
    EXPECT_THROW(layout_indexed_file(many), Error);
    // The largest values that fit are stored as they are.
    IndexedLayout edge = layout_indexed_file(std::vector<MergeRecord>{{"e", 0xFFFFFFFF, 65535}});
    // This block would start at 16 and end beyond 4 GiB, yet it is accepted: the table stores the
    // start and the size, not the end.
    EXPECT_EQ(u16_at(edge.table, 2), 65535);
    EXPECT_EQ(u32_at(edge.table, 8), 0xFFFFFFFFu);
}

TEST(GroupFile, WorkedLayout) {
    std::vector<MergeGroup> groups = {
        {"[1]", 1, {{"[1]", 5, 1}, {"[2]", 3, 2}}},
        {"[2]", 2, {{"[1]", 4, 1}}},
    };
    // Offsets count from the start of the file. The group table takes 2 + 2 * 6 = 14 bytes, group
    // 1 takes 2 + 2 * 10 = 22 and ends at 36, group 2 takes 12 and ends at 48. Data is packed
    // without alignment, unlike the indexed file: 48, 48 + 5 = 53, 53 + 3 = 56.
    const Bytes expected = {
        2, 0,                                   // G
        1, 0, 14, 0, 0, 0,  2, 0, 36, 0, 0, 0,  // group table
        2, 0,                                   // group 1 at 14
        1, 0, 48, 0, 0, 0,  5, 0, 0, 0,  2, 0, 53, 0, 0, 0, 3, 0, 0, 0,
        1, 0,                                   // group 2 at 36
        1, 0, 56, 0, 0, 0,  4, 0, 0, 0,         // data starts at 48
    };
    // The result holds the tables only; the file data is not part of it.
    EXPECT_EQ(layout_group_file(groups), expected);
}

TEST(GroupFile, EmptyGroupsAndEmptyFiles) {
    // An empty group's table is its count alone; empty files share the next offset.
    std::vector<MergeGroup> groups = {
        {"[1]", 1, {}},
        {"[3]", 3, {{"[1]", 0, 1}, {"[2]", 0, 2}, {"[3]", 7, 3}}},
    };
    Bytes t = layout_group_file(groups);
    // The group table has 14 bytes, the empty group 2, and the group of three files 2 + 3 * 10 =
    // 32, so data starts at 48.
    ASSERT_EQ(t.size(), 14u + 2 + 32);
    EXPECT_EQ(u32_at(t, 4), 14u);
    EXPECT_EQ(u32_at(t, 10), 16u);
    EXPECT_EQ(u16_at(t, 14), 0);
    EXPECT_EQ(u16_at(t, 16), 3);
    // The second group's table starts at 16, its entries at 18, and each offset follows a 2-byte
    // id. Two sizes of 0 leave all three offsets at 48.
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(u32_at(t, 18 + 2 + 10 * j), 48u) << j;
}

TEST(GroupFile, ValuesThatDontFitAreRefused) {
    EXPECT_THROW(layout_group_file(std::vector<MergeGroup>{{"[65536]", 65536, {}}}), Error);
    EXPECT_THROW(layout_group_file(std::vector<MergeGroup>{{"[1]", 1, {{"[99999]", 1, 99999}}}}), Error);
    // 0xFFFFFFFF still fits as a size. The tables take 8 + 22 = 30 bytes, so it is the start of
    // "b", 30 + 0xFFFFFFFF, that no longer fits in 32 bits.
    EXPECT_THROW(layout_group_file(std::vector<MergeGroup>{{"[1]", 1, {{"a", 0xFFFFFFFF, 1}, {"b", 1, 2}}}}),
                 Error);
    // The id fits and the tables stay far below 4 GiB, which leaves the count of 65536 as the
    // value too large for 16 bits.
    EXPECT_THROW(layout_group_file(std::vector<MergeGroup>(65536, MergeGroup{"g", 1, {}})), Error);
}

// b must hold exactly INFO_STRUCT_SIZE bytes: a longer one would be copied past the end of the
// array, a shorter one would leave its last bytes uninitialised.
std::array<std::uint8_t, INFO_STRUCT_SIZE> as_tail(const Bytes& b) {
    std::array<std::uint8_t, INFO_STRUCT_SIZE> a;
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

TEST(InfoStruct, LookupOfTheDnnOutpEntry) {
    using test::make_info_struct;
    struct Case {
        const char* what;
        Bytes info;
        std::optional<InfoEntry> entry;
    };
    // An empty optional means that no entry was found, which is not an error. A max_count of 11
    // gives none even though the first slot matches, so the count is not cut down to ten. 0x80 is
    // -128 as a signed byte.
    const Case cases[] = {
        {"entry in the third slot",
         make_info_struct({{"FEATURES", 0, 10}, {"HMM", 10, 20}, {"DNN_OUTP", 30, 40}}), InfoEntry{30, 40}},
        {"first of two matching slots wins", make_info_struct({{"DNN_OUTP", 1, 2}, {"DNN_OUTP", 3, 4}}),
         InfoEntry{1, 2}},
        {"slot beyond max_count is not searched", make_info_struct({{"A", 0, 0}, {"DNN_OUTP", 5, 6}}, 1), {}},
        {"no DNN_OUTP slot", make_info_struct({{"FEATURES", 0, 10}}), {}},
        {"name needs all eight bytes", make_info_struct({{"DNN_OUT", 5, 6}}), {}},
        {"other key", make_info_struct({{"DNN_OUTP", 5, 6}}, -1, "ADDEDFILF"), {}},
        {"undecodable key", make_info_struct({{"DNN_OUTP", 5, 6}}, -1, "\xff\xfe\xfd"), {}},
        {"max_count 0", make_info_struct({{"DNN_OUTP", 5, 6}}, 0), {}},
        {"max_count 0x80 reads as negative", make_info_struct({{"DNN_OUTP", 5, 6}}, 0x80), {}},
        {"max_count above the ten slots", make_info_struct({{"DNN_OUTP", 5, 6}}, 11), {}},
        {"negative values come back as stored", make_info_struct({{"DNN_OUTP", -5, -6}}), InfoEntry{-5, -6}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_info_struct(as_tail(c.info)), c.entry) << c.what;
}

// Slots are decoded in order up to the match or max_count, so the position of a bad name decides
// whether it is an error. 0xC3 opens a two-byte sequence that 0x28 cannot continue; ED A0 80 would
// encode the surrogate U+D800.
TEST(InfoStruct, SearchedSlotThatIsNotUtf8IsAnError) {
    using test::make_info_struct;
    // Before the match: refused.
    EXPECT_THROW(decode_info_struct(as_tail(make_info_struct({{"\xc3\x28", 0, 0}, {"DNN_OUTP", 5, 6}}))),
                 InfoStructError);
    // A surrogate encoding is not UTF-8 either.
    EXPECT_THROW(decode_info_struct(as_tail(make_info_struct({{"\xed\xa0\x80", 0, 0}}))), InfoStructError);
    // After the match, or beyond max_count: never looked at.
    EXPECT_EQ(decode_info_struct(as_tail(make_info_struct({{"DNN_OUTP", 5, 6}, {"\xff", 0, 0}}))),
              (InfoEntry{5, 6}));
    // With max_count 1 only "X" is searched, so the bad second slot gives no error and the result
    // is empty.
    EXPECT_EQ(decode_info_struct(as_tail(make_info_struct({{"X", 0, 0}, {"\xff", 0, 0}}, 1))), std::nullopt);
    // Zero bytes and multi-byte characters are text.
    EXPECT_EQ(decode_info_struct(as_tail(make_info_struct({{"\xe4\xb8\xad", 0, 0}, {"DNN_OUTP", 5, 6}}))),
              (InfoEntry{5, 6}));
}

TEST(InfoStruct, UsableEntryStartsInsideTheFile) {
    // Only the start decides: a block may run past the end of the file, and its
    // size may be negative; a start before the file or beyond its end is not usable.
    struct Case {
        InfoEntry entry;
        std::uint64_t file_size;
        bool usable;
        std::uint64_t length;  // bytes of the block inside the file
    };
    // The length is cut at the end of the file: 100 + 231 passes 330 by one, leaving 230, and 300
    // + 1000 leaves 30. A start equal to the file size is usable with length 0, as is a size of
    // -1. NO_ENTRY_SIZE makes an entry unusable even at start 0.
    const Case cases[] = {
        {{100, 50}, 330, true, 50},    {{0, 0}, 180, true, 0},       {{330, 0}, 330, true, 0},
        {{100, 230}, 330, true, 230},  {{100, 231}, 330, true, 230}, {{300, 1000}, 330, true, 30},
        {{330, 5}, 330, true, 0},      {{10, -1}, 330, true, 0},     {{0, 0x7FFFFFFE}, 330, true, 330},
        {{331, 0}, 330, false, 0},     {{-1, 10}, 330, false, 0},    {{0, NO_ENTRY_SIZE}, 0xFFFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usable_entry(c.entry, c.file_size).has_value(), c.usable)
            << c.entry.start << "+" << c.entry.size << " in " << c.file_size;
        // The length is asked for only when the entry is expected to be usable; the unusable cases
        // carry a placeholder 0.
        if (c.usable) {
            EXPECT_EQ(block_length(c.entry, c.file_size), c.length) << c.entry.start << "+" << c.entry.size;
        }
    }
    EXPECT_FALSE(usable_entry(std::nullopt, 1000));
}

TEST(PrunTable, RecordStartsAtTheFirstMarker) {
    auto record_of = [](const Bytes& content) { return prun_table_record(content); };
    auto expect_record = [](const std::optional<std::array<std::uint8_t, 20>>& r, const std::string& text) {
        // Leaves only the lambda, before the empty optional would be dereferenced; the test itself
        // goes on.
        ASSERT_TRUE(r.has_value());
        Bytes want(text.begin(), text.end());
        // A record is 20 bytes: the 12 of the marker and up to 8 after it. A shorter expected text
        // is filled with 0xFF.
        want.resize(20, 0xFF);
        EXPECT_EQ(Bytes(r->begin(), r->end()), want);
    };
    expect_record(record_of(test::content_with_marker(100, 30, "12345678")), "<prun_table>12345678");
    // The first of two markers.
    Bytes two = test::content_with_marker(100, 60, "SECOND!!");
    Bytes first = test::content_with_marker(100, 10, "FIRST!!!");
    // Copies the whole 20-byte record to the same place in two. Bytes 10 to 29 don't touch the
    // marker at 60, so both markers are there.
    std::copy(first.begin() + 10, first.begin() + 30, two.begin() + 10);
    expect_record(record_of(two), "<prun_table>FIRST!!!");
    // Too close to the end: what is there, then 0xFF.
    expect_record(record_of(test::content_with_marker(50, 35, "XYZ")), "<prun_table>XYZ");
    // The content is the marker and nothing else, so all 8 bytes after it are fill.
    expect_record(record_of(test::content_with_marker(12, 0, "")), "<prun_table>");
    // No marker, or only part of one.
    EXPECT_FALSE(record_of(test::content_with_marker(100, 95, "")));
    // Content shorter than the marker, even none at all, gives an empty result.
    EXPECT_FALSE(record_of(Bytes{}));
}

TEST(Optimizer, SmallestEntryWinsFirstOfEquals) {
    struct Case {
        const char* what;
        std::vector<Candidate> candidates;
        // An index into candidates, or empty when none of them has an entry.
        std::optional<std::size_t> picked;
    };
    // Only the size, the second value, decides. Of the two 120s at index 1 and 2 the lower index
    // is kept. Size 0 is a real entry and beats 300, whereas NO_ENTRY_SIZE loses even to 900.
    const Case cases[] = {
        {"300, 120, 120: the second", {{0, 300}, {0, 120}, {0, 120}}, 1},
        {"models without entry lose", {{0, NO_ENTRY_SIZE}, {5, 900}}, 1},
        {"an empty block is the smallest", {{0, 300}, {7, 0}}, 1},
        {"no model has an entry", {{0, NO_ENTRY_SIZE}, {0, NO_ENTRY_SIZE}}, {}},
        {"nothing to choose from", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_candidate(c.candidates), c.picked) << c.what;
}

}  // namespace
}  // namespace qz::merge_tool

/*
 * Checks how a prompt's old ID3v2 tag is measured and dropped and how the 30-byte tag that
 * replaces it is built, without running the program. Outside the loading test, the object gets a
 * file's first bytes and a separate file size, so sizes near 4 GiB need no real file. The sequence
 * under test is construct, clear, add the private frame, encode; encode settles the final total.
 * Expected bytes come from a builder kept apart from the tested code. The last test covers which
 * file names count as numbered prompts.
 */
#include "toolkit/id3_editor/mp3_id3v2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "common/error.h"
#include "toolkit/id3_editor/id3_editor.h"

namespace {

using qz::id3_editor::Mp3Id3V2;
using Bytes = std::vector<std::uint8_t>;

// The whole expected tag: a 10-byte header, a 10-byte frame header, the two owner bytes and two
// 32-bit numbers. Its size byte is 30, so it counts the header too, unlike the tags of other
// writers.
Bytes tag_of(std::uint32_t total, std::uint32_t samples) {
    Bytes t = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30, 'P', 'R', 'I', 'V', 0, 0, 0, 10, 0, 0, 'Q', 'Z'};
    // Low byte first, total before samples: a total of 930 (0x3A2) is stored as A2 03 00 00.
    for (std::uint32_t v : {total, samples})
        for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return t;
}

// Clearing comes first so that the old tag's frames don't stay beside the new one.
void retag(Mp3Id3V2& mp3, std::uint64_t samples) {
    mp3.clear();
    mp3.add_private(samples);
}

// Ten bytes stand for a file of 900: the total comes from the size argument, 900 - 0 + 30 = 930,
// not from the bytes given.
TEST(Mp3Id3V2, UntaggedPromptGetsThirtyByteTag) {
    Bytes start = {0xff, 0xfb, 0x90, 0x64, 0, 0, 0, 0, 0, 0};
    Mp3Id3V2 mp3("p.mp3", start, 900);
    EXPECT_EQ(mp3.old_size(), 0u);
    EXPECT_FALSE(mp3.head());
    retag(mp3, 0x01020304);
    EXPECT_EQ(mp3.new_size(), 30u);
    EXPECT_EQ(mp3.total(), 930u);
    EXPECT_EQ(mp3.encode(), tag_of(930, 0x01020304));
}

// The old 30 bytes go and 30 new ones come, so the total stays 5000 and only the sample count
// changes.
TEST(Mp3Id3V2, OwnTagIsReplacedExactly) {
    Bytes start = tag_of(5000, 77);
    Mp3Id3V2 mp3("p.mp3", start, 5000);
    EXPECT_EQ(mp3.old_size(), 30u);
    ASSERT_TRUE(mp3.head());
    EXPECT_EQ(mp3.head()->ver, 3);
    retag(mp3, 1234);
    EXPECT_EQ(mp3.total(), 5000u);
    EXPECT_EQ(mp3.encode(), tag_of(5000, 1234));
}

TEST(Mp3Id3V2, OldSizeUsesHeaderBytesWhole) {
    // Size bytes with their top bits set are not 7-bit groups here: 0x80 << 14 counts.
    Bytes start = {'I', 'D', '3', 4, 0, 0, 0x01, 0x80, 0x00, 0x05};
    // 10 + 2097152 + 2097152 + 5 = 4194319. Masking the size bytes to 7 bits would lose the second
    // 2097152. The 100 bytes behind the tag then give the total of 130 below.
    const std::uint64_t old_size = 10 + (1u << 21) + (0x80u << 14) + 5;
    Mp3Id3V2 mp3("p.mp3", start, old_size + 100);
    EXPECT_EQ(mp3.old_size(), old_size);
    EXPECT_EQ(mp3.head()->ver, 4);
    retag(mp3, 1);
    EXPECT_EQ(mp3.total(), 130u);
    EXPECT_EQ(mp3.encode(), tag_of(130, 1));
}

TEST(Mp3Id3V2, OldTagLengthByItsWriter) {
    // Our own tag is 30 bytes; another writer's size value counts without the
    // 10-byte header, and a version-4 footer adds 10 more.
    auto header = [](std::uint8_t ver, std::uint8_t flags, std::uint8_t size) {
        // The three upper size bytes are zero, so the last one is the whole size value: 94 gives
        // 10 + 94 = 104, and 114 with a footer.
        return Bytes{'I', 'D', '3', ver, 0, flags, 0, 0, 0, size};
    };
    // Takes the bytes by value, so each case changes its own copy and the shared tag stays intact.
    auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    const Bytes own = tag_of(5000, 77);
    struct Case {
        const char* what;
        Bytes first;
        std::uint64_t length;
    } cases[] = {
        {"own tag", own, 30},
        {"own tag, version 4 and flags do not matter", with(with(own, 3, 4), 5, 0x10), 30},
        {"size 30 but another frame", with(own, 13, 'X'), 40},
        {"size 30 but a PRIV frame of another length", with(own, 17, 11), 40},
        {"size 30 but another owner", with(own, 21, 'X'), 40},
        {"size 30, first 30 bytes not all there", Bytes(own.begin(), own.begin() + 29), 40},
        {"version 3", header(3, 0, 94), 104},
        {"version 3 ignores the footer flag", header(3, 0x10, 94), 104},
        {"version 4 without footer", header(4, 0x40, 94), 104},
        {"version 4 with footer", header(4, 0x10, 94), 114},
        {"version 4 with footer and other flags", header(4, 0xD0, 0), 20},
    };
    // A size of 30 means 30 bytes in all only when frame name, frame length and owner match too;
    // one mismatch makes it a foreign tag of 10 + 30 = 40.
    for (const Case& c : cases) EXPECT_EQ(qz::id3_editor::id3_tag_length(c.first), c.length) << c.what;

    // A tag exactly as long as its file is dropped whole; one byte more is refused.
    EXPECT_EQ(Mp3Id3V2("p.mp3", header(4, 0x10, 94), 114).old_size(), 114u);
    EXPECT_THROW(Mp3Id3V2("p.mp3", header(4, 0x10, 94), 113), qz::Error);
    EXPECT_THROW(Mp3Id3V2("p.mp3", header(3, 0, 94), 103), qz::Error);
}

TEST(Mp3Id3V2, TotalFollowsTheFinalTagSize) {
    // The payload written at add time is brought up to date by encode().
    Mp3Id3V2 mp3("p.mp3", Bytes{}, 10);
    // At this point the frame takes 20 bytes, 10 of header and 10 of data; the tag header makes it
    // 30, and with 10 bytes of audio the total is 40.
    mp3.add_private(9);
    ASSERT_EQ(mp3.tags().size(), 1u);
    EXPECT_EQ(mp3.tags()[0].second.size, 20u);
    EXPECT_EQ(mp3.encode(), tag_of(40, 9));

    // Without an "add", clearing drops the tag altogether.
    Mp3Id3V2 cleared("p.mp3", tag_of(40, 9), 40);
    cleared.clear();
    EXPECT_TRUE(cleared.encode().empty());
    EXPECT_EQ(cleared.total(), 10u);
}

TEST(Mp3Id3V2, RejectsWhatCannotBeTagged) {
    // "ID3" without a whole header, and a tag longer than its file.
    EXPECT_THROW(Mp3Id3V2("p.mp3", Bytes{'I', 'D', '3', 3, 0}, 5), qz::Error);
    EXPECT_THROW(Mp3Id3V2("p.mp3", tag_of(40, 9), 29), qz::Error);

    // Numbers that don't fit the 32-bit payload fields.
    Mp3Id3V2 big_count("p.mp3", Bytes{}, 100);
    EXPECT_THROW(big_count.add_private(std::uint64_t{1} << 32), qz::Error);
    // The audio plus a 30-byte tag comes to exactly 2^32, one more than the field holds. Adding
    // the frame still succeeds; the refusal comes from encode(), where the total is final.
    Mp3Id3V2 big_file("p.mp3", Bytes{}, (std::uint64_t{1} << 32) - 30);
    retag(big_file, 1);
    EXPECT_THROW(big_file.encode(), qz::Error);
    Mp3Id3V2 just_fits("p.mp3", Bytes{}, (std::uint64_t{1} << 32) - 31);
    retag(just_fits, 1);
    EXPECT_EQ(just_fits.encode().size(), 30u);
}

TEST(Mp3Id3V2, LoadReadsTheFile) {
    qz::test::TempDir dir;
    qz::test::write_bytes(dir / "short.mp3", {'I', 'D', '3', 3});
    EXPECT_THROW(Mp3Id3V2(dir / "short.mp3"), qz::Error);
    EXPECT_THROW(Mp3Id3V2(dir / "missing.mp3"), qz::Error);
    EXPECT_THROW(Mp3Id3V2(dir.path()), qz::Error);  // not a regular file
    // A file shorter than a tag header is fine as long as it doesn't begin with "ID3".
    qz::test::write_bytes(dir / "tiny.mp3", {'x'});
    EXPECT_EQ(Mp3Id3V2(dir / "tiny.mp3").file_size(), 1u);
}

// A name needs "[", one to five digits and "]" at its very start, then a lower-case ".mp3"
// anywhere after that, which is why "[2]a.mp3.bak" is taken and " [1]a.mp3" is not.
TEST(PromptNames, NumberedMp3Selection) {
    struct Case {
        const char* name;
        bool selected;
    } cases[] = {
        {"[1]hello.mp3", true},   {"[2]a.mp3.bak", true}, {"[12345].mp3", true},  {"[007]x.mp3", true},
        {"[1]]mp3.mp3", true},    {"hello.mp3", false},   {"[3]b.MP3", false},    {"[123456]x.mp3", false},
        {"[]x.mp3", false},       {"[1x]y.mp3", false},   {"[1].mp", false},      {" [1]a.mp3", false},
        {"[1]", false},           {"[1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qz::id3_editor::is_prompt_name(c.name), c.selected) << c.name;
}

}  // namespace

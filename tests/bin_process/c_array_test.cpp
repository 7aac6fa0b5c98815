/*
 * Checks the conversion of bytes to C array text, first through the library functions and then
 * through runs of the command in temporary directories. A type's text and a column number give a
 * layout, and the formatter combines that layout with the array name and the data. The expected
 * lines are spelled out for small inputs; the streaming and pipe tests then take format_c_array's
 * result as their reference. Error cases also look at what is left in the directory after a failed
 * run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "toolkit/bin_process/bin2carray.h"

namespace {

using namespace qz::bin_process;
using qz::test::read_text;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// Gives the bytes 1, 2, 3 and so on, so that each digit pair in the expected text shows which
// input byte it came from.
Bytes count_up(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

TEST(CArrayType, WidthIsFirstKeyFoundAsSubstring) {
    struct Case {
        const char* type;
        std::size_t width;
    } cases[] = {
        {"unsigned char", 1}, {"unsigned short", 2},     {"short int", 2}, {"long int", 4},
        {"unsigned long long", 8}, {"long double", 4}, {"double", 8},    {"float", 4},
        {"bool", 0},     // no key
        // Fixed-width integer types have their own width, though they contain "int".
        {"uint8_t", 1}, {"int8_t", 1}, {"const uint16_t", 2}, {"int16_t", 2}, {"uint32_t", 4},
        {"static const int64_t", 8}, {"uint64_t", 8}, {"unsigned char /* uint64_t */", 8},
    };
    for (const Case& c : cases) EXPECT_EQ(type_key_width(c.type), c.width) << c.type;

    // A type without a key writes single bytes, 16 per line, whatever the column number says.
    CArrayLayout unknown = c_array_layout("bool", 3);
    // The width 0 that type_key_width reports for "bool" has become 1 here, so the formatter still
    // has a usable group size.
    EXPECT_EQ(unknown.width, 1u);
    EXPECT_EQ(unknown.values_per_line, 16u);
    EXPECT_EQ(c_array_layout("unsigned short", 3).values_per_line, 3u);
    EXPECT_EQ(c_array_layout("uint8_t", 3).values_per_line, 3u);
}

// Each group of bytes is read as a little-endian number and padded with zero bytes at the end of
// the input. With width 2 and two columns, 01 02 03 04 05 becomes 0x0201 and 0x0403 on one line
// and 0x0005 on the next. Every value is followed by a comma, the last one too, and a full last
// line adds no empty line after it.
TEST(CArrayFormat, ValueLines) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string type;
        std::uint64_t columns;
        std::string body;  // everything between the head line and "};"
    } cases[] = {
        {"short pairs, last group zero-completed", count_up(5), "unsigned short", 2,
         "\t0x0201,0x0403,\n\t0x0005,\n"},
        {"17 bytes by default", count_up(17), "unsigned char", 16,
         "\t0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,0x10,\n\t0x11,\n"},
        {"int on 6 bytes", count_up(6), "int", 16, "\t0x04030201,0x00000605,\n"},
        {"raw float groups", {0x00, 0x00, 0x80, 0x3f}, "float", 16, "\t0x3f800000,\n"},
        {"long long, lower-case digits", {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01, 0xff}, "long long", 1,
         "\t0x0123456789abcdef,\n\t0x00000000000000ff,\n"},
        {"exact multiple of a line", count_up(4), "char", 2, "\t0x01,0x02,\n\t0x03,0x04,\n"},
        {"uint8_t is one byte wide", count_up(3), "uint8_t", 16, "\t0x01,0x02,0x03,\n"},
        {"uint16_t is two", count_up(3), "const uint16_t", 16, "\t0x0201,0x0003,\n"},
        {"empty input", {}, "unsigned char", 16, ""},
        {"column number 0 writes no value lines", count_up(5), "char", 0, ""},
        {"unknown type ignores the column number", count_up(17), "bool", 2,
         "\t0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,0x10,\n\t0x11,\n"},
    };
    for (const Case& c : cases) {
        // The head and tail are expected in every case, so empty input or zero columns still give
        // a complete declaration with nothing between the braces.
        std::string text = format_c_array(c.bytes, c.type, "arr", c_array_layout(c.type, c.columns));
        EXPECT_EQ(text, "\n\n" + c.type + " arr[] = {\n" + c.body + "};\n\n") << c.what;
    }
}

// The piece sizes are odd, so groups of 2, 4 and 8 bytes get split between feed calls and the
// formatter must carry the incomplete group, as well as its position in the line, from one call to
// the next. The text is head() once, then the feeds in order, then finish() once.
TEST(CArrayFormat, StreamingInAnyPiecesGivesTheSameText) {
    Bytes data = qz::test::pattern_bytes(1000);
    for (const char* type : {"unsigned char", "short", "int", "double"}) {
        CArrayLayout layout = c_array_layout(type, 7);
        std::string whole = format_c_array(data, type, "x", layout);
        for (std::size_t piece : {1u, 3u, 5u, 13u}) {
            CArrayFormatter f(type, "x", layout);
            std::string text = f.head();
            // The last piece may be shorter: in pieces of 13, the 1000 bytes end with one of 12.
            for (std::size_t at = 0; at < data.size(); at += piece)
                f.feed({data.data() + at, std::min(piece, data.size() - at)}, text);
            f.finish(text);
            EXPECT_EQ(text, whole) << type << " in pieces of " << piece;
        }
    }
}

// Only the last extension is dropped, characters that can't stand in an identifier become "_", and
// a leading digit gets a "_" in front: "2fw-v1.0.bin" goes through "2fw-v1.0" and "2fw_v1_0" to
// "_2fw_v1_0". In ".bin" the dot starts the name and is no extension, so the text stays.
TEST(CArrayNames, ArrayAndDefaultOutput) {
    struct Case {
        const char* input;
        const char* name;
    } cases[] = {
        {"dir/fw.v2.bin", "fw_v2"},
        {"model", "model"},
        {"Ok_name9.bin", "Ok_name9"},
        {"2fw-v1.0.bin", "_2fw_v1_0"},
        {"[1]\xe7\x94\xa8\xe6\x88\xb7 \xe4\xbb\xa3\xe7\xa0\x81.bin", "_1______"},  // one "_" per character
        {"caf\xc3\xa9\xf0\x9f\x98\x80.bin", "caf__"},                            // 2- and 4-byte characters
        {"\xff\xfe\xe7\x94.bin", "____"},  // invalid bytes, and a cut 3-byte character, one each
        {"_x.bin", "_x"},
        {".bin", "_bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(c_array_name(c.input), c.name) << c.input;
    // An identifier can't be empty, so empty text still yields one character.
    EXPECT_EQ(c_identifier(""), "_");
    EXPECT_EQ(c_identifier("9"), "_9");

    // The output path keeps its directory, and a dot in a directory name doesn't count as an
    // extension: "dir.d/model" gains ".c" instead of being cut at "dir".
    EXPECT_EQ(c_array_default_output("dir/fw.v2.bin"), "dir/fw.v2.c");
    EXPECT_EQ(c_array_default_output("dir.d/model"), "dir.d/model.c");
}

TEST(CArrayCommand, WritesBesideInputOrToTheNamedOutput) {
    TempDir dir;
    write_bytes(dir / "fw.bin", {0xab, 0x01});
    auto r = run_qzkit({"bp", "b2c", "-i", "fw.bin"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "fw.c"), "\n\nunsigned char fw[] = {\n\t0xab,0x01,\n};\n\n");

    // -o is taken as it is; the array keeps the input's name.
    r = run_qzkit({"bin-process", "c-array", "-i", "fw.bin", "-o", "out.txt", "-t", "short", "-c", "4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The bytes ab 01 form one short, low byte first, so two values of the earlier run become the
    // single 0x01ab.
    EXPECT_EQ(read_text(dir / "out.txt"), "\n\nshort fw[] = {\n\t0x01ab,\n};\n\n");

    // The version is printed without an input being named.
    r = run_qzkit({"bp", "b2c", "-v"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "qzkit bin-process c-array 1.0\n");
}

// A pipe is read in order, in pieces as they come: the same array as from a file.
TEST(CArrayCommand, ReadsAPipe) {
    TempDir dir;
    // This is far more than a pipe holds at once on Linux, so the command can't get it all in one
    // read.
    Bytes content(2'500'000);
    // The term i * 13 alone repeats every 256 bytes; i / 4099 shifts the pattern as it goes, so
    // that a lost or repeated block shows up in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 4099);
    write_bytes(dir / "data.bin", content);
    // The shell sets "$0" to the argument after the script, here the program's path, which
    // therefore needs no quoting inside the script text.
    auto r = qz::test::run_process("/bin/sh", {"-c", "cat data.bin | \"$0\" bp b2c -i /dev/stdin -o out.c",
                                               qz::test::program_path("qzkit").string()},
                                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir / "out.c"), format_c_array(content, "unsigned char", "stdin", {1, 16}));
}

// An input that is missing or is a directory ends with status 2; a bad column number or an output
// that can't be created ends with status 1.
TEST(CArrayCommand, ErrorsLeaveNoOutput) {
    TempDir dir;
    write_bytes(dir / "fw.bin", {1, 2, 3});
    qz::test::write_text(dir / "fw.c", "previous");

    auto r = run_qzkit({"bp", "b2c", "-i", "missing.bin"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("missing.bin"), std::string::npos) << r.err;

    r = run_qzkit({"bp", "b2c", "-i", "fw.bin", "-c", "-1"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("column-number"), std::string::npos) << r.err;
    // fw.c is the default output for fw.bin, so this run would have replaced it had it gone as far
    // as writing.
    EXPECT_EQ(read_text(dir / "fw.c"), "previous");

    r = run_qzkit({"bp", "b2c", "-i", "fw.bin", "-o", "no/such/dir/fw.c"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/fw.c"), std::string::npos) << r.err;

    // A directory is no input file: the previous output stays.
    std::filesystem::create_directory(dir / "fw.d");
    r = run_qzkit({"bp", "b2c", "-i", "fw.d", "-o", "fw.c"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("fw.d"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(dir / "fw.c"), "previous");
    // No temporary file may remain after any of the failed runs.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace

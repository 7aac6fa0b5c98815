// c-array output compiled by the machine's C and C++ compilers: the array has
// the name, element size, length and bytes it should.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qz::test::read_text;
using qz::test::run_process;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;
using qz::test::write_text;
using Bytes = std::vector<std::uint8_t>;

// Includes the generated file and prints the array's element size, its whole
// size and its bytes in memory as hexadecimal.
std::string probe_source(const std::string& name) {
    return "#include <stdint.h>\n#include <stdio.h>\n#include \"out.c\"\n"
           "int main(void) {\n"
           "    const unsigned char *p = (const unsigned char *)" + name + ";\n"
           "    unsigned i;\n"
           "    printf(\"%u %u \", (unsigned)sizeof " + name + "[0], (unsigned)sizeof " + name + ");\n"
           "    for (i = 0; i < sizeof " + name + "; ++i) printf(\"%02x\", p[i]);\n"
           "    printf(\"\\n\");\n"
           "    return 0;\n"
           "}\n";
}

std::string hex_of(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool little_endian_host() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

TEST(CArrayCompiles, WithTheCAndCxxCompilers) {
    for (const char* compiler : {"/usr/bin/cc", "/usr/bin/c++"})
        if (!fs::exists(compiler)) GTEST_SKIP() << "no " << compiler;
    if (!little_endian_host()) GTEST_SKIP() << "the bytes in memory are compared as little-endian";

    // Values with their top bit set suit unsigned element types; the signed
    // ones get bytes below 0x80, since a value above the type's range is not
    // an initialiser C++ accepts.
    Bytes high(13);
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<std::uint8_t>(0xF3 - 17 * i);
    Bytes low(13);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = static_cast<std::uint8_t>(0x11 + 5 * i);

    struct Case {
        std::string file;  // input file name
        std::string type;
        std::string name;  // the array's expected name
        std::size_t width;
        const Bytes& bytes;
    };
    const Case cases[] = {
        {"fw.bin", "unsigned char", "fw", 1, high},
        {"[1]\xe7\x94\xa8\xe6\x88\xb7 \xe4\xbb\xa3\xe7\xa0\x81.bin", "const unsigned char", "_1______", 1, high},
        {"2fw-v1.0.bin", "uint8_t", "_2fw_v1_0", 1, high},
        {"a.b.bin", "const uint16_t", "a_b", 2, high},
        {"x.bin", "uint32_t", "x", 4, high},
        {"x.bin", "uint64_t", "x", 8, high},
        {"x.bin", "unsigned short", "x", 2, high},
        {"x.bin", "unsigned long long", "x", 8, high},
        {"x.bin", "int8_t", "x", 1, low},
        {"x.bin", "int16_t", "x", 2, low},
        {"x.bin", "int", "x", 4, low},
        {"int.bin", "uint8_t", "_int", 1, high},
        {"class.bin", "uint8_t", "_class", 1, high},
        {"x.bin", "static const int64_t", "x", 8, low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " as " + c.type);
        TempDir dir;
        write_bytes(dir / c.file, c.bytes);
        auto r = run_qzkit({"bp", "b2c", "-i", c.file, "-t", c.type, "-c", "3", "-o", "out.c"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string head = "\n\n" + c.type + " " + c.name + "[] = {\n";
        EXPECT_EQ(read_text(dir / "out.c").substr(0, head.size()), head);

        // The bytes in memory: the input, its last group completed with zero bytes.
        Bytes expected = c.bytes;
        expected.resize((expected.size() + c.width - 1) / c.width * c.width, 0);
        const std::string want =
            std::to_string(c.width) + " " + std::to_string(expected.size()) + " " + hex_of(expected) + "\n";

        write_text(dir / "probe.c", probe_source(c.name));
        write_text(dir / "probe.cpp", probe_source(c.name));
        for (const auto& [compiler, source] : {std::pair{"/usr/bin/cc", "probe.c"}, {"/usr/bin/c++", "probe.cpp"}}) {
            auto built = run_process(compiler, {"-Wall", "-Werror", "-o", "probe", source}, dir.path());
            ASSERT_EQ(built.status, 0) << compiler << ":\n" << built.err << read_text(dir / "out.c");
            auto ran = run_process(dir / "probe", {}, dir.path());
            ASSERT_EQ(ran.status, 0) << compiler;
            EXPECT_EQ(ran.out, want) << compiler;
        }
    }
}

}  // namespace

/*
 * Turns binary data into the text of a C array definition. A type text is reduced to an element
 * width and a line length, and the formatter uses both to cut the bytes into groups and print each
 * as one hexadecimal number. Between blocks it carries the unfinished group and the position on
 * the current line, so the text is the same however the input is split. The calls must come in
 * order: head, feed as often as needed, then finish, which closes the array.
 */
#include "toolkit/bin_process/bin2carray.h"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/atomic_output.h"
#include "common/path_text.h"

namespace qz::bin_process {
namespace {

struct TypeSize {
    std::string_view key;
    std::size_t width;
};

// Looked up in this order, as substrings: "long long" must come before "long".
constexpr std::array<TypeSize, 7> kTypeSizes = {{
    {"char", 1},
    {"short", 2},
    {"int", 4},
    {"long long", 8},
    {"long", 4},
    {"float", 4},
    {"double", 8},
}};

// Fixed-width integer types, looked at before the table above: "uint8_t"
// contains "int" but is one byte wide.
constexpr std::array<TypeSize, 4> kFixedWidthTypes = {{
    {"int8_t", 1},
    {"int16_t", 2},
    {"int32_t", 4},
    {"int64_t", 8},
}};

// A type text without a key: 1-byte values, this many per line whatever the column number.
constexpr std::uint64_t kUnknownTypeValuesPerLine = 16;

constexpr std::size_t kReadBlock = 1 << 20;

// Filled at compile time, so printing a byte is a single two-character copy: byte 0x3f takes the
// pair at index 126, "3f".
struct HexDigits {
    std::array<char, 512> pairs{};  // two lower-case digits per byte value
    constexpr HexDigits() {
        constexpr char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            pairs[2 * b] = digits[b >> 4];
            pairs[2 * b + 1] = digits[b & 15];
        }
    }
};
constexpr HexDigits kHex;

}  // namespace

// Table order decides, not the position in the text: "unsigned short int" gives 2, because "short"
// is tried before "int".
std::size_t type_key_width(std::string_view type) {
    for (const TypeSize& t : kFixedWidthTypes)
        if (type.find(t.key) != std::string_view::npos) return t.width;
    for (const TypeSize& t : kTypeSizes)
        if (type.find(t.key) != std::string_view::npos) return t.width;
    return 0;
}

CArrayLayout c_array_layout(std::string_view type, std::uint64_t column_number) {
    std::size_t width = type_key_width(type);
    // Width 0 must not get into a layout, because feed divides by the width.
    if (width == 0) return {1, kUnknownTypeValuesPerLine};
    return {width, column_number};
}

// Words of C and C++ that can't name an array; a file called "int.bin" gets "_int".
constexpr std::string_view kKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char16_t", "char32_t", "char8_t", "class", "co_await", "co_return", "co_yield", "compl", "concept",
    "const", "const_cast", "consteval", "constexpr", "constinit", "continue", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "restrict", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "typeof", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while",
    "xor", "xor_eq", "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary",
    "_Noreturn", "_Static_assert", "_Thread_local"};

std::string c_identifier(std::string_view text) {
    std::string name;
    auto it = text.begin();
    while (it != text.end()) {
        auto from = it;
        try {
            utf8::next(it, text.end());
        } catch (const utf8::exception&) {
            // Restarting from the saved position moves on by exactly one byte, so the loop ends on
            // malformed text too.
            it = from + 1;  // an invalid byte counts on its own
        }
        const char c = *from;
        // The length test comes first, so a multi-byte character becomes a single "_" and not one
        // per byte.
        const bool keep = it - from == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                             (c >= '0' && c <= '9') || c == '_');
        name += keep ? c : '_';
    }
    // Tested on the finished name, after the replacements: "3d-map" first becomes "3d_map", then
    // "_3d_map".
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') ||
        std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords))
        name.insert(name.begin(), '_');
    return name;
}

std::string c_array_name(const std::filesystem::path& input) { return c_identifier(input.filename().stem().string()); }

std::filesystem::path c_array_default_output(const std::filesystem::path& input) {
    std::filesystem::path out = input;
    out.replace_extension(".c");
    return out;
}

CArrayFormatter::CArrayFormatter(std::string type, std::string name, CArrayLayout layout)
    : type_(std::move(type)), name_(std::move(name)), layout_(layout) {}

std::string CArrayFormatter::head() const { return "\n\n" + type_ + " " + name_ + "[] = {\n"; }

// One item: "0x", the group as a little-endian number in 2 x width digits, ",".
static char* put_item(char* p, const std::uint8_t* group, std::size_t width) {
    *p++ = '0';
    *p++ = 'x';
    // Runs from the last byte to the first, since the highest-order digits are printed first:
    // bytes 34 12 with width 2 give "0x1234,".
    for (std::size_t k = width; k-- > 0;) {
        std::memcpy(p, &kHex.pairs[2 * group[k]], 2);
        p += 2;
    }
    *p++ = ',';
    return p;
}

// Writes a value completed in partial_. The loop in feed lays out tabs and line breaks by the same
// rule, so a change to the format has to be made in both.
void CArrayFormatter::put_value(const std::uint8_t* group, std::string& out) {
    // Room for "0x", the 16 digits of an 8-byte value and the comma. A width above 8 would overrun
    // this buffer and partial_ as well.
    char item[2 + 16 + 1];
    if (on_line_ == 0) out += '\t';
    out.append(item, put_item(item, group, layout_.width));
    if (++on_line_ == layout_.values_per_line) {
        out += '\n';
        on_line_ = 0;
    }
}

void CArrayFormatter::feed(std::span<const std::uint8_t> bytes, std::string& out) {
    // Returning before anything is stored keeps partial_len_ at 0 when there are no value lines,
    // and keeps the division by values_per_line below from seeing a zero.
    if (layout_.values_per_line == 0 || bytes.empty()) return;  // no value lines, or nothing new
    const std::size_t w = layout_.width;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();

    // Completes the group left by the previous block first. With width 4, 3 bytes kept and 10 new
    // ones, 1 byte finishes the old group, 8 make two more and 1 is kept again.
    if (partial_len_ > 0) {
        std::size_t take = std::min(n, w - partial_len_);
        std::memcpy(partial_ + partial_len_, p, take);
        partial_len_ += take;
        p += take;
        n -= take;
        // The block was too short to fill the group, and all of it is now in partial_.
        if (partial_len_ < w) return;
        put_value(partial_, out);
        partial_len_ = 0;
    }

    std::size_t groups = n / w;
    if (groups > 0) {
        // Upper bound: every item, plus a tab and a line break per line started.
        std::size_t item = 2 * w + 3;
        // The 2 extra lines cover one already begun and one left open. With 5 per line, 4 already
        // written and 6 groups, this gives 3 lines, so room for 6 characters, of which 3 are used.
        std::uint64_t lines = groups / layout_.values_per_line + 2;
        std::size_t start = out.size();
        out.resize(start + groups * item + static_cast<std::size_t>(lines) * 2);
        char* q = out.data() + start;
        const std::uint64_t per_line = layout_.values_per_line;
        std::uint64_t on_line = on_line_;
        for (std::size_t g = 0; g < groups; ++g, p += w) {
            if (on_line == 0) *q++ = '\t';
            q = put_item(q, p, w);
            if (++on_line == per_line) {
                *q++ = '\n';
                on_line = 0;
            }
        }
        // The next block, or finish, goes on from this position in the line.
        on_line_ = on_line;
        // Cuts off the part of the upper bound that wasn't used.
        out.resize(static_cast<std::size_t>(q - out.data()));
        n -= groups * w;
    }

    // Fewer than w bytes remain here, so they fit in partial_.
    std::memcpy(partial_, p, n);
    partial_len_ = n;
}

void CArrayFormatter::finish(std::string& out) {
    // With width 4, the bytes 01 02 03 04 05 end as 0x04030201 and 0x00000005.
    if (partial_len_ > 0 && layout_.values_per_line != 0) {
        // The last, incomplete group is completed with zero bytes at its high-order end.
        std::memset(partial_ + partial_len_, 0, sizeof partial_ - partial_len_);
        put_value(partial_, out);
    }
    partial_len_ = 0;
    // A full line has already had its line break, so only an open one gets it here.
    if (on_line_ != 0) out += '\n';
    on_line_ = 0;
    out += "};\n\n";
}

std::string format_c_array(std::span<const std::uint8_t> bytes, const std::string& type, const std::string& name,
                           CArrayLayout layout) {
    CArrayFormatter f(type, name, layout);
    std::string out = f.head();
    f.feed(bytes, out);
    f.finish(out);
    return out;
}

// Memory use depends on the block size and not on the input size, as the text is written out and
// cleared after each full block.
void write_c_array(const InputFile& in, OutputSink& out, const std::string& type, std::uint64_t column_number) {
    CArrayFormatter f(type, c_array_name(utf8_path(in.path())), c_array_layout(type, column_number));
    std::string text = f.head();
    std::vector<std::uint8_t> block(kReadBlock);
    for (std::uint64_t offset = 0;; offset += block.size()) {
        std::size_t got = in.read_at(offset, block);
        if (got > 0) f.feed({block.data(), got}, text);
        // A short read marks the end of the input. When the size is an exact multiple of the
        // block, one more read returns 0 bytes and nothing is fed.
        if (got < block.size()) break;
        out.write(text);
        text.clear();
    }
    // The text of the last block is still unwritten here and goes out together with the closing
    // lines. An empty input still gives a head and an end.
    f.finish(text);
    out.write(text);
}

}  // namespace qz::bin_process

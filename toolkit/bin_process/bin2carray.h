#pragma once
// C array source text from binary data. The formatter is pure (bytes in,
// text out) and streams: the caller feeds the input in blocks of any size.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/input_file.h"
#include "common/output_sink.h"

namespace qz::bin_process {

// Width in bytes of one array element for a type text: a fixed-width integer
// type found anywhere in the text ("int8_t"/"uint8_t" 1, "int16_t" 2,
// "int32_t" 4, "int64_t" 8), else the first key of the type-size table found
// anywhere in the text; 0 when none is found.
std::size_t type_key_width(std::string_view type);

struct CArrayLayout {
    std::size_t width = 1;           // bytes per value
    std::uint64_t values_per_line = 16;  // 0: no value lines at all
};

// Width and values per line for a type text and column number (>= 0).
// A type text without a key gives 1-byte values, 16 per line.
CArrayLayout c_array_layout(std::string_view type, std::uint64_t column_number);

// A C identifier made from a text: every character (a UTF-8 sequence, or a
// single byte that isn't valid UTF-8) other than an ASCII letter, digit or "_"
// becomes "_"; a leading "_" is added to a name that starts with a digit, is empty
// or is a C or C++ keyword.
std::string c_identifier(std::string_view text);
// The array name: the input's file name without its last extension, as a C identifier.
std::string c_array_name(const std::filesystem::path& input);
// The default output: the input path with its last extension replaced by ".c".
std::filesystem::path c_array_default_output(const std::filesystem::path& input);

class CArrayFormatter {
public:
    CArrayFormatter(std::string type, std::string name, CArrayLayout layout);

    // "\n\n<type> <name>[] = {\n"
    std::string head() const;
    // Formats the next bytes of the input, appending complete text to `out`.
    void feed(std::span<const std::uint8_t> bytes, std::string& out);
    // The last (zero-completed) value, the last line break and "};\n\n".
    void finish(std::string& out);

private:
    void put_value(const std::uint8_t* group, std::string& out);

    std::string type_;
    std::string name_;
    CArrayLayout layout_;
    std::uint8_t partial_[8] = {};
    std::size_t partial_len_ = 0;
    std::uint64_t on_line_ = 0;  // values written on the current line
};

// Whole text for a byte string (tests and small inputs).
std::string format_c_array(std::span<const std::uint8_t> bytes, const std::string& type, const std::string& name,
                           CArrayLayout layout);

// Streams the array of `in`'s bytes into `out`; the array is named after in.path().
void write_c_array(const InputFile& in, OutputSink& out, const std::string& type, std::uint64_t column_number);

}  // namespace qz::bin_process

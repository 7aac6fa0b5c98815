#pragma once
// The parsed options of one subcommand, keyed by the long option name with
// "-" turned into "_" (--user-code-size -> user_code_size).
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/cli/integers.h"

namespace qz::cli {

// A file named on the command line, opened for reading while parsing.
struct InputFile {
    std::string path;                 // exactly as the user wrote it
    std::shared_ptr<std::FILE> handle;  // open for reading, closed with the last copy
};

// No value (an option without default that was not given), a flag, an
// integer, a text, a list of integers, or an opened file.
using Value = std::variant<std::monostate, bool, Int, std::string, std::vector<Int>, InputFile>;

class OptionRecord {
public:
    bool contains(const std::string& key) const { return values_.count(key) != 0; }
    // True when the key is present and holds a value.
    bool has_value(const std::string& key) const;

    const Value& get(const std::string& key) const;
    void set(const std::string& key, Value value) { values_[key] = std::move(value); }

    // Typed access; throws std::logic_error when the key is missing or holds another type.
    bool flag(const std::string& key) const;
    Int integer(const std::string& key) const;
    const std::string& text(const std::string& key) const;
    // The text, or "" when the option holds no value.
    std::string text_or_empty(const std::string& key) const;
    const std::vector<Int>& integers(const std::string& key) const;
    const InputFile& file(const std::string& key) const;

    const std::map<std::string, Value>& values() const { return values_; }

private:
    std::map<std::string, Value> values_;
};

// Opens `path` for reading; an empty result when it can't be opened.
std::optional<InputFile> open_input_file(const std::string& path);

}  // namespace qz::cli

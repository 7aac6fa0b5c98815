/*
 * Looks up parsed options by key, checks the type they are read as, and opens input files. The
 * typed getters share one template on top of get(), so a missing key and a wrong type both end as
 * std::logic_error; has_value() is the check that doesn't throw.
 */
#include "toolkit/cli/option_record.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace qz::cli {

bool OptionRecord::has_value(const std::string& key) const {
    auto it = values_.find(key);
    return it != values_.end() && !std::holds_alternative<std::monostate>(it->second);
}

const Value& OptionRecord::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) throw std::logic_error("option record has no key " + key);
    return it->second;
}

namespace {
// The reference points into the record and holds until that key is set again or the record is
// gone. The type must match exactly: a bool isn't read as an Int.
template <typename T>
const T& typed(const OptionRecord& r, const std::string& key) {
    const Value& v = r.get(key);
    if (const T* p = std::get_if<T>(&v)) return *p;
    throw std::logic_error("option " + key + " holds no value of the expected type");
}
}  // namespace

bool OptionRecord::flag(const std::string& key) const { return typed<bool>(*this, key); }
Int OptionRecord::integer(const std::string& key) const { return typed<Int>(*this, key); }
const std::string& OptionRecord::text(const std::string& key) const { return typed<std::string>(*this, key); }
const std::vector<Int>& OptionRecord::integers(const std::string& key) const {
    return typed<std::vector<Int>>(*this, key);
}

std::string OptionRecord::text_or_empty(const std::string& key) const {
    // A missing key gives "" too, but a value of another type still throws in text().
    return has_value(key) ? text(key) : std::string();
}
const InputFile& OptionRecord::file(const std::string& key) const { return typed<InputFile>(*this, key); }

std::optional<InputFile> open_input_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    struct stat st{};
    // fopen in read mode can succeed on a directory, hence the type check; fclose may change
    // errno, hence the copy.
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(f);
        errno = err;  // callers report strerror(errno)
        return std::nullopt;
    }
    return InputFile{path, std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); })};
}

}  // namespace qz::cli

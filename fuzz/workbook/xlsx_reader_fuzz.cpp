// Fuzzes the .xlsx reader. An input that starts with "PK" is taken as a
// package as it is. Any other input is a list of parts, "name\ncontent"
// separated by NUL bytes, packed here into a package without compression, so
// that mutations reach the XML instead of failing the zip checksums.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "workbook/xlsx_reader.h"

namespace {

// Builds the zip archive in memory and returns its bytes, or an empty vector when libzip fails to
// create, open, close or fully read it. The content views handed to libzip point into `input`, so
// its memory must stay valid until zip_close has written them.
std::vector<std::uint8_t> pack(std::string_view input) {
    std::vector<std::uint8_t> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer) return out;
    // A successful open hands one reference to the archive, which drops it on close or discard.
    // This second reference keeps the buffer readable afterwards; when the open fails, both are
    // still held here, hence two frees.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        zip_source_free(buffer);
        zip_source_free(buffer);
        return out;
    }
    while (!input.empty()) {
        std::string_view part = input.substr(0, input.find('\0'));
        // The last part has no NUL after it: for "a\nb" the part is 3 bytes and 3 + 1 would pass
        // the end, so the minimum removes 3.
        input.remove_prefix(std::min(input.size(), part.size() + 1));
        auto newline = part.find('\n');
        if (newline == std::string_view::npos || newline == 0) continue;
        std::string name(part.substr(0, newline));
        std::string_view content = part.substr(newline + 1);
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source) continue;
        // A repeated name replaces the earlier entry. The archive owns `source` only once the add
        // succeeds.
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // A failed close leaves the archive open, so it has to be discarded before the remaining
    // reference is freed.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return out;
    }
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            if (zip_source_read(buffer, out.data(), out.size()) != size) out.clear();
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> packed;
    std::span<const std::uint8_t> bytes(data, size);
    if (!input.starts_with("PK")) {
        packed = pack(input);
        // `bytes` now views `packed`, which is therefore declared outside this block.
        bytes = packed;
    }
    try {
        auto book = qz::workbook::read_xlsx_bytes(bytes, "fuzz.xlsx");
        for (const auto& sheet : book.sheets)
            if (sheet.cells.size() != sheet.rows * sheet.cols) __builtin_trap();
    } catch (const qz::workbook::WorkbookError&) {
    }
    return 0;
}

#include "workbook/xls_writer.h"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "common/atomic_output.h"
#include "common/le.h"
#include "workbook/xls_format.h"

// An .xls file is a compound file holding one stream, "Workbook", of BIFF8
// records: the workbook globals (fonts, formats, sheet list, string table),
// then one substream per sheet with its cells. Only what other programs need
// to show the values is written; cell formatting is not carried over.
namespace qz::workbook {
namespace {

using Bytes = std::vector<std::uint8_t>;
using le::append_u16;
using le::append_u32;
using le::append_u64;
using le::append_u8;
using namespace xls;

// ---- BIFF8 records ----------------------------------------------------------

constexpr std::size_t kMaxRows = 65536;
constexpr std::size_t kMaxCols = 256;
constexpr std::size_t kMaxTextUnits = 32767;  // UTF-16 code units in a cell
constexpr std::size_t kMaxSheetNameUnits = 255;
constexpr std::uint16_t kCellXf = 15;  // 15 style XFs, then the one cell XF
constexpr std::uint8_t kUtf16 = 0x01;  // string flags: uncompressed characters

void record(Bytes& out, std::uint16_t type, const Bytes& data) {
    append_u16(out, type);
    append_u16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void bof(Bytes& out, std::uint16_t type) {
    Bytes d;
    append_u16(d, kBiff8);
    append_u16(d, type);
    append_u16(d, 0x0DBB);  // build
    append_u16(d, 0x07CC);  // year
    append_u32(d, 0);       // file history
    append_u32(d, 0x06);    // lowest version that can read it: BIFF8
    record(out, kBof, d);
}

std::u16string utf16(const std::string& text) {
    std::string valid = utf8::replace_invalid(text);
    std::u16string out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

void append_units(Bytes& out, std::u16string_view units) {
    for (char16_t u : units) append_u16(out, static_cast<std::uint16_t>(u));
}

void globals_prologue(Bytes& out) {
    bof(out, kGlobalsType);
    record(out, kCodepage, Bytes{0xB0, 0x04});  // 1200: UTF-16
    Bytes window;
    for (std::uint16_t v : {0, 0, 0x3000, 0x1E00, 0x0038, 0, 0, 1, 0x0258}) append_u16(window, v);
    record(out, kWindow1, window);
    for (int i = 0; i < 4; ++i) {
        Bytes font;
        append_u16(font, 200);     // 10 pt
        append_u16(font, 0);       // plain
        append_u16(font, 0x7FFF);  // automatic colour
        append_u16(font, 400);     // normal weight
        append_u16(font, 0);       // no super/subscript
        for (std::uint8_t v : {0, 0, 0, 0}) append_u8(font, v);
        const char name[] = "Arial";
        append_u8(font, sizeof name - 1);
        append_u8(font, 0);  // 8-bit characters
        font.insert(font.end(), name, name + sizeof name - 1);
        record(out, kFont, font);
    }
    // 15 style XFs and one cell XF, all General with font 0.
    static const std::array<std::uint8_t, 20> style_xf = {0, 0, 0, 0, 0xF5, 0xFF, 0x20, 0, 0, 0xF4,
                                                          0, 0, 0, 0, 0,    0,    0,    0, 0xC0, 0x20};
    static const std::array<std::uint8_t, 20> cell_xf = {0, 0, 0, 0, 0x01, 0x00, 0x20, 0, 0, 0,
                                                         0, 0, 0, 0, 0,    0,    0,    0, 0xC0, 0x20};
    for (int i = 0; i < 15; ++i) record(out, kXf, Bytes(style_xf.begin(), style_xf.end()));
    record(out, kXf, Bytes(cell_xf.begin(), cell_xf.end()));
    record(out, kStyle, Bytes{0x00, 0x80, 0x00, 0xFF});  // built-in "Normal" on XF 0
}

// The shared string table, split over CONTINUE records. A string's header
// (length and flags) is never split; when its characters go on in the next
// record they start with a fresh flags byte, and never between the two
// halves of a surrogate pair.
class StringTable {
public:
    std::uint32_t add(const std::u16string& s) {
        ++total_;
        auto [it, inserted] = index_.emplace(s, static_cast<std::uint32_t>(order_.size()));
        if (inserted) order_.push_back(&it->first);
        return it->second;
    }

    void write(Bytes& out) const {
        Bytes data;
        append_u32(data, total_);
        append_u32(data, static_cast<std::uint32_t>(order_.size()));
        std::uint16_t type = kSst;
        auto flush = [&] {
            record(out, type, data);
            data.clear();
            type = kContinue;
        };
        for (const std::u16string* s : order_) {
            std::u16string_view rest(*s);
            std::size_t first = starts_pair(rest, 0) ? 2 : 1;
            if (data.size() + 3 + 2 * first > kMaxRecordData) flush();
            append_u16(data, static_cast<std::uint16_t>(rest.size()));
            append_u8(data, kUtf16);
            while (!rest.empty()) {
                std::size_t room = (kMaxRecordData - data.size()) / 2;
                std::size_t n = std::min(room, rest.size());
                if (n < rest.size() && n > 0 && starts_pair(rest, n - 1)) --n;
                if (n == 0) {
                    flush();
                    append_u8(data, kUtf16);
                    continue;
                }
                append_units(data, rest.substr(0, n));
                rest.remove_prefix(n);
            }
        }
        flush();
    }

private:
    static bool starts_pair(std::u16string_view s, std::size_t i) {
        return i + 1 < s.size() && s[i] >= 0xD800 && s[i] <= 0xDBFF;
    }

    std::uint32_t total_ = 0;
    std::map<std::u16string, std::uint32_t> index_;
    std::vector<const std::u16string*> order_;
};

// What a sheet's cells become: a string index or a number per cell.
struct EncodedCell {
    std::uint16_t row, col;
    bool is_text;
    std::uint32_t sst_index;
    double number;
};

[[noreturn]] void refuse(const std::string& what) { throw WorkbookError(what); }

std::vector<EncodedCell> encode_cells(const Sheet& sheet, StringTable& strings) {
    const std::string where = "sheet \"" + sheet.name + "\"";
    if (sheet.rows > kMaxRows || sheet.cols > kMaxCols)
        refuse(where + " has " + std::to_string(sheet.rows) + " rows by " + std::to_string(sheet.cols) +
               " columns; an .xls sheet holds at most 65536 by 256");
    std::vector<EncodedCell> out;
    for (std::size_t r = 0; r < sheet.rows; ++r) {
        for (std::size_t c = 0; c < sheet.cols; ++c) {
            const Cell& cell = sheet.cell(r, c);
            EncodedCell e{static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c), false, 0, 0};
            if (cell.kind == Cell::Kind::Number) {
                e.number = cell.number;
            } else if (cell.kind == Cell::Kind::Text && !cell.text.empty()) {
                std::u16string units = utf16(cell.text);
                if (units.size() > kMaxTextUnits)
                    refuse(where + ": a cell holds " + std::to_string(units.size()) +
                           " characters; an .xls cell holds at most 32767");
                e.is_text = true;
                e.sst_index = strings.add(units);
            } else {
                continue;  // empty cells (and empty texts) are not written
            }
            out.push_back(e);
        }
    }
    return out;
}

void sheet_stream(Bytes& out, const Sheet& sheet, const std::vector<EncodedCell>& cells, bool first) {
    bof(out, kSheetType);
    Bytes dim;
    append_u32(dim, 0);
    append_u32(dim, static_cast<std::uint32_t>(sheet.rows));
    append_u16(dim, 0);
    append_u16(dim, static_cast<std::uint16_t>(sheet.cols));
    append_u16(dim, 0);
    record(out, kDimensions, dim);
    for (const auto& e : cells) {
        Bytes d;
        append_u16(d, e.row);
        append_u16(d, e.col);
        append_u16(d, kCellXf);
        if (e.is_text) {
            append_u32(d, e.sst_index);
            record(out, kLabelsst, d);
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &e.number, sizeof bits);
            append_u64(d, bits);
            record(out, kNumber, d);
        }
    }
    Bytes window;
    append_u16(window, first ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected
    for (std::uint16_t v : {0, 0, 64, 0, 0, 0, 0}) append_u16(window, v);
    record(out, kWindow2, window);
    record(out, kEof, {});
}

Bytes workbook_stream(const Workbook& workbook) {
    StringTable strings;
    std::vector<std::vector<EncodedCell>> cells;
    for (const Sheet& sheet : workbook.sheets) cells.push_back(encode_cells(sheet, strings));

    Bytes out;
    globals_prologue(out);
    std::vector<std::size_t> position_fields;
    for (const Sheet& sheet : workbook.sheets) {
        std::u16string name = utf16(sheet.name);
        if (name.size() > kMaxSheetNameUnits)
            refuse("sheet name \"" + sheet.name + "\" is longer than the 255 characters an .xls workbook allows");
        Bytes d;
        append_u32(d, 0);  // stream position, patched below
        append_u8(d, 0);   // visible
        append_u8(d, 0);   // worksheet
        append_u8(d, static_cast<std::uint8_t>(name.size()));
        append_u8(d, kUtf16);
        append_units(d, name);
        position_fields.push_back(out.size() + 4);
        record(out, kBoundsheet, d);
    }
    strings.write(out);
    record(out, kEof, {});
    for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
        if (out.size() > 0x7FFFFFFF) refuse("the workbook is too large for an .xls file");
        le::put_u32(out.data() + position_fields[i], static_cast<std::uint32_t>(out.size()));
        sheet_stream(out, workbook.sheets[i], cells[i], i == 0);
    }
    if (out.size() > 0x7FFFFFFF) refuse("the workbook is too large for an .xls file");
    return out;
}

// ---- compound file ------------------------------------------------------------

constexpr std::size_t kSector = 512;  // version 3 files: the header's size too
constexpr std::size_t kIdsPerSector = kSector / 4;

void directory_entry(Bytes& out, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                     std::uint32_t start, std::uint64_t size) {
    std::size_t begin = out.size();
    append_units(out, name);
    out.resize(begin + 64, 0);
    append_u16(out, name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
    append_u8(out, type);
    append_u8(out, 1);  // black
    append_u32(out, kNoStream);
    append_u32(out, kNoStream);
    append_u32(out, child);
    out.resize(out.size() + 16 + 4 + 8 + 8, 0);  // class id, state bits, times
    append_u32(out, start);
    append_u64(out, size);
}

Bytes compound_file(Bytes stream) {
    // Padded up to the mini-stream cutoff so that the file needs no mini stream.
    if (stream.size() < kMiniStreamCutoff) stream.resize(kMiniStreamCutoff, 0);
    const std::uint64_t stream_size = stream.size();
    const std::size_t stream_sectors = (stream.size() + kSector - 1) / kSector;
    stream.resize(stream_sectors * kSector, 0);

    // Sectors: the stream, one directory sector, the FAT, the DIFAT extension.
    std::size_t fat = 1, difat = 0;
    for (;;) {
        std::size_t total = stream_sectors + 1 + fat + difat;
        std::size_t need_fat = (total + kIdsPerSector - 1) / kIdsPerSector;
        std::size_t need_difat = need_fat > kHeaderDifat ? (need_fat - kHeaderDifat + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (need_fat == fat && need_difat == difat) break;
        fat = std::max(fat, need_fat);
        difat = std::max(difat, need_difat);
    }
    const std::uint32_t dir_sector = static_cast<std::uint32_t>(stream_sectors);
    const std::uint32_t first_fat = dir_sector + 1;
    const std::uint32_t first_difat = first_fat + static_cast<std::uint32_t>(fat);

    Bytes out(kSignature.begin(), kSignature.end());
    out.reserve(kSector * (1 + stream_sectors + 1 + fat + difat));
    out.resize(24, 0);           // class id
    append_u16(out, 0x003E);     // minor version
    append_u16(out, 0x0003);     // major version: 512-byte sectors
    append_u16(out, 0xFFFE);     // little-endian
    append_u16(out, 9);          // sector size 2^9
    append_u16(out, 6);          // mini sector size 2^6
    out.resize(40, 0);           // reserved
    append_u32(out, 0);          // directory sectors (always 0 in version 3)
    append_u32(out, static_cast<std::uint32_t>(fat));
    append_u32(out, dir_sector);
    append_u32(out, 0);  // transaction signature
    append_u32(out, static_cast<std::uint32_t>(kMiniStreamCutoff));
    append_u32(out, kEndOfChain);  // no mini FAT
    append_u32(out, 0);
    append_u32(out, difat ? first_difat : kEndOfChain);
    append_u32(out, static_cast<std::uint32_t>(difat));
    for (std::size_t i = 0; i < kHeaderDifat; ++i)
        append_u32(out, i < fat ? first_fat + static_cast<std::uint32_t>(i) : kFree);

    out.insert(out.end(), stream.begin(), stream.end());

    directory_entry(out, u"Root Entry", kRootEntry, 1, kEndOfChain, 0);
    directory_entry(out, u"Workbook", kStreamEntry, kNoStream, 0, stream_size);
    directory_entry(out, u"", 0, kNoStream, 0, 0);
    directory_entry(out, u"", 0, kNoStream, 0, 0);

    std::vector<std::uint32_t> table(fat * kIdsPerSector, kFree);
    for (std::size_t i = 0; i < stream_sectors; ++i)
        table[i] = i + 1 < stream_sectors ? static_cast<std::uint32_t>(i + 1) : kEndOfChain;
    table[dir_sector] = kEndOfChain;
    for (std::size_t i = 0; i < fat; ++i) table[first_fat + i] = kFatSector;
    for (std::size_t i = 0; i < difat; ++i) table[first_difat + i] = kDifatSector;
    for (std::uint32_t id : table) append_u32(out, id);

    // DIFAT sectors: the FAT sectors beyond the header's 109, 127 to a
    // sector, each sector ending with the next one's number.
    std::size_t next_fat = kHeaderDifat;
    for (std::size_t d = 0; d < difat; ++d) {
        for (std::size_t i = 0; i < kIdsPerSector - 1; ++i, ++next_fat)
            append_u32(out, next_fat < fat ? first_fat + static_cast<std::uint32_t>(next_fat) : kFree);
        append_u32(out, d + 1 < difat ? first_difat + static_cast<std::uint32_t>(d + 1) : kEndOfChain);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_xls(const Workbook& workbook) { return compound_file(workbook_stream(workbook)); }

void write_xls(const Workbook& workbook, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encode_xls(workbook);
    } catch (const WorkbookError& e) {
        throw WorkbookError(path + ": " + e.what());
    }
    qz::write_file_atomically(path, bytes);
}

}  // namespace qz::workbook

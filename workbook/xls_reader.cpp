// .xls reading: an OLE2 compound file holding a BIFF8 "Workbook" stream.
//
// Everything read from the file is untrusted: every length, offset, sector
// number and index is checked before use, and every chain walk is bounded,
// so a corrupted file ends in a WorkbookError and never in a crash.
#include "workbook/xls_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <cerrno>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include <utf8.h>

#include "common/input_file.h"
#include "common/le.h"
#include "workbook/xls_format.h"

namespace qz::workbook {
namespace {

using namespace xls;

// ---------------------------------------------------------------- bytes

struct Corrupt {
    // What is wrong, without the workbook's name; guarded puts the name in front when it turns
    // this into a WorkbookError.
    std::string what;
};

// Being noreturn, a call of this can end read_globals without a return value after it.
[[noreturn]] void corrupt(std::string what) { throw Corrupt{std::move(what)}; }

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    // Comparing `at` first keeps the subtraction from wrapping, and subtracting avoids a sum at +
    // 2 that could overflow. The wider reads below follow the same pattern.
    if (at > b.size() || b.size() - at < 2) corrupt("truncated data");
    return le::get_u16(b.data() + at);
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    if (at > b.size() || b.size() - at < 4) corrupt("truncated data");
    return le::get_u32(b.data() + at);
}

double f64(std::span<const std::uint8_t> b, std::size_t at) {
    if (at > b.size() || b.size() - at < 8) corrupt("truncated data");
    const std::uint64_t bits = le::get_u64(b.data() + at);
    double v;
    // Copying the bits is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::u16string& units) {
    // Sized first (exactly, but for a surrogate pair: 6 for its 4 bytes), so
    // that a short text needs no allocation beyond the string's own.
    std::size_t bytes = 0;
    for (char16_t u : units) bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    std::string out;
    out.reserve(bytes);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // utf8::append throws its own exception on a lone surrogate, and guarded doesn't
            // translate that one.
            u = 0xFFFD;
        }
        utf8::append(u, std::back_inserter(out));
    }
    return out;
}

// ---------------------------------------------------------------- compound file

class CompoundFile {
public:
    // Keeps a view of the file, not a copy: the bytes must outlive this object and any span that
    // stream returns in place.
    explicit CompoundFile(std::span<const std::uint8_t> file) : file_(file) {
        if (file_.size() < kHeaderSize || !std::equal(kSignature.begin(), kSignature.end(), file_.begin()))
            corrupt("not an .xls workbook (no compound file signature)");
        const unsigned shift = u16(file_, 0x1E);
        const unsigned mini_shift = u16(file_, 0x20);
        if (shift != 9 && shift != 12) corrupt("bad sector size");
        if (mini_shift != 6) corrupt("bad mini sector size");
        sector_size_ = std::size_t{1} << shift;
        // The header fills the room of one sector, and a partial last sector counts: 2000 bytes in
        // 512-byte sectors give (1488 + 511) / 512 = 3.
        sector_count_ = file_.size() <= sector_size_ ? 0 : (file_.size() - sector_size_ + sector_size_ - 1) / sector_size_;
        mini_cutoff_ = u32(file_, 0x38);
        // The order matters: the directory is itself a sector chain and needs fat_, and the mini
        // stream is located through the directory's first entry.
        load_fat();
        load_directory();
        const std::uint32_t minifat_start = u32(file_, 0x3C);
        if (minifat_start != kEndOfChain && !entries_.empty()) {
            auto minifat_bytes = read_chain(minifat_start, SIZE_MAX);
            minifat_.resize(minifat_bytes.size() / 4);
            for (std::size_t i = 0; i < minifat_.size(); ++i) minifat_[i] = u32(minifat_bytes, i * 4);
            // The root entry's start and size describe the mini stream, the pool from which the
            // 64-byte pieces of small streams are taken.
            mini_stream_ = read_chain(entries_[0].start, entries_[0].size);
        }
    }

    // The named stream of the root storage (case-insensitive); nullopt if
    // absent. A stream stored in consecutive sectors is returned in place;
    // any other is gathered into `storage`.
    std::optional<std::span<const std::uint8_t>> stream(const std::string& name,
                                                        std::vector<std::uint8_t>& storage) const {
        // Entry 0 is the root. The others are searched in directory order, without following
        // sibling or child links, and the first stream entry of that name is taken.
        for (std::size_t i = 1; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.type != kStreamEntry || !same_name(e.name, name)) continue;
            // The start of a small stream counts mini sectors, so it must not be used as a regular
            // sector number.
            if (e.size < mini_cutoff_) {
                storage = read_mini(e.start, e.size);
                return std::span<const std::uint8_t>(storage);
            }
            if (auto in_place = contiguous(e.start, e.size)) return in_place;
            storage = read_chain(e.start, e.size);
            // This view points into `storage`, so the caller must keep the vector alive and
            // unchanged while using it.
            return std::span<const std::uint8_t>(storage);
        }
        return std::nullopt;
    }

private:
    struct Entry {
        std::u16string name;
        std::uint8_t type = 0;
        std::uint32_t start = 0;
        std::size_t size = 0;
    };

    // Compares UTF-16 units with single bytes and folds only ASCII letters, which suffices for the
    // fixed stream names looked up here.
    static bool same_name(const std::u16string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char16_t x = a[i], y = static_cast<unsigned char>(b[i]);
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
            if (x != y) return false;
        }
        return true;
    }

    std::span<const std::uint8_t> sector(std::uint32_t n) const {
        if (n >= sector_count_) corrupt("sector number out of range");
        // The + 1 steps over the header: sector 0 starts at byte 512 or 4096. The last sector may
        // come out shorter when the file ends within it.
        std::size_t at = (std::size_t{n} + 1) * sector_size_;
        return file_.subspan(at, std::min(sector_size_, file_.size() - at));
    }

    // Gathers the numbers of the FAT sectors, first from the header and then from the DIFAT chain,
    // and joins the contents of those sectors into fat_. There fat_[n] is the number of the sector
    // that follows sector n in its chain.
    void load_fat() {
        const std::uint32_t fat_sectors = u32(file_, 0x2C);
        std::vector<std::uint32_t> fat_list;
        for (std::size_t i = 0; i < kHeaderDifat && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(file_, 0x4C + i * 4));
        std::uint32_t difat = u32(file_, 0x44);
        // The last entry of a DIFAT sector links to the next such sector, which leaves 512 / 4 - 1
        // = 127 FAT sector numbers in a small one.
        const std::size_t per_difat = sector_size_ / 4 - 1;
        std::size_t guard = 0;
        while (fat_list.size() < fat_sectors && difat < kMaxRegular) {
            // A chain with more steps than the file has sectors must have visited one twice.
            if (++guard > sector_count_) corrupt("DIFAT chain loops");
            auto s = sector(difat);
            for (std::size_t i = 0; i < per_difat && fat_list.size() < fat_sectors; ++i)
                fat_list.push_back(u32(s, i * 4));
            difat = u32(s, per_difat * 4);
        }
        if (fat_list.size() < fat_sectors) corrupt("FAT sector list incomplete");
        // The list may name one sector repeatedly; this limit keeps fat_ from growing far beyond
        // the size of the file.
        if (fat_sectors > sector_count_) corrupt("more FAT sectors than the file holds");
        fat_.reserve(fat_list.size() * (sector_size_ / 4));
        for (std::uint32_t fs : fat_list) {
            auto s = sector(fs);
            for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32(s, i));
        }
    }

    // The stream's bytes within the file when its chain is consecutive sectors.
    std::optional<std::span<const std::uint8_t>> contiguous(std::uint32_t start, std::size_t size) const {
        const std::size_t sectors = (size + sector_size_ - 1) / sector_size_;
        // The sum is formed in size_t so that it doesn't wrap at 32 bits, and the test against
        // fat_ covers the lookups below. A stream of no bytes isn't reported as in place;
        // read_chain then returns an empty vector for it.
        if (sectors == 0 || std::size_t{start} + sectors > sector_count_ || std::size_t{start} + sectors > fat_.size())
            return std::nullopt;
        // Only the links between the sectors count. The last sector's own link isn't checked,
        // since the size already ends the stream.
        for (std::size_t k = 0; k + 1 < sectors; ++k)
            if (fat_[start + k] != start + k + 1) return std::nullopt;
        const std::size_t at = (std::size_t{start} + 1) * sector_size_;
        // The last sector may be cut off by the end of the file; read_chain then reports the
        // missing bytes.
        if (at > file_.size() || file_.size() - at < size) return std::nullopt;
        return file_.subspan(at, size);
    }

    // The bytes of a chain of regular sectors, cut to `size` (SIZE_MAX: whole chain).
    std::vector<std::uint8_t> read_chain(std::uint32_t start, std::size_t size) const {
        std::vector<std::uint8_t> out;
        if (size != SIZE_MAX) {
            // Checked before the reserve, so that a false size in the directory can't demand
            // gigabytes.
            if (size > file_.size()) corrupt("stream larger than the file");
            out.reserve(size);
        }
        std::uint32_t n = start;
        std::size_t steps = 0;
        while (n != kEndOfChain && out.size() < size) {
            // The range check also refuses the marker values for free and table sectors, which are
            // far above any real index. The step count ends a chain that loops.
            if (n >= fat_.size() || ++steps > sector_count_) corrupt("broken sector chain");
            auto s = sector(n);
            std::size_t take = size == SIZE_MAX ? s.size() : std::min(s.size(), size - out.size());
            out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(take));
            n = fat_[n];
        }
        // The end mark came too early. Stopping here keeps half a stream from being read as a
        // whole one.
        if (size != SIZE_MAX && out.size() < size) corrupt("stream shorter than its directory entry says");
        return out;
    }

    // Works like read_chain, but start and links count 64-byte pieces of mini_stream_ and the
    // links come from minifat_. Both tables must therefore be loaded before stream is called. With
    // a size of 0 the start isn't looked at.
    std::vector<std::uint8_t> read_mini(std::uint32_t start, std::size_t size) const {
        std::vector<std::uint8_t> out;
        out.reserve(size);
        std::uint32_t n = start;
        std::size_t steps = 0;
        while (out.size() < size) {
            if (n >= minifat_.size() || ++steps > minifat_.size()) corrupt("broken mini sector chain");
            std::size_t at = std::size_t{n} * kMiniSector;
            if (at >= mini_stream_.size()) corrupt("mini sector out of range");
            // The check above leaves at least one byte to take, so each round makes progress even
            // where the mini stream ends inside a piece.
            std::size_t take = std::min({kMiniSector, size - out.size(), mini_stream_.size() - at});
            out.insert(out.end(), mini_stream_.begin() + static_cast<std::ptrdiff_t>(at),
                       mini_stream_.begin() + static_cast<std::ptrdiff_t>(at + take));
            n = minifat_[n];
        }
        return out;
    }

    // Cuts the directory chain into 128-byte entries and drops an incomplete one at the end.
    // Entries of every type are kept; stream picks by type later.
    void load_directory() {
        auto dir = read_chain(u32(file_, 0x30), SIZE_MAX);
        for (std::size_t at = 0; at + kDirectoryEntrySize <= dir.size(); at += kDirectoryEntrySize) {
            Entry e;
            // The length is in bytes. The cap of 64 keeps the loop inside the name field, which
            // ends at offset 0x40, where this length itself is stored.
            std::size_t name_bytes = std::min<std::size_t>(u16(dir, at + 0x40), 64);
            for (std::size_t i = 0; i + 2 <= name_bytes; i += 2) {
                char16_t c = u16(dir, at + i);
                if (c == 0) break;
                e.name += c;
            }
            e.type = dir[at + 0x42];
            e.start = u32(dir, at + 0x74);
            e.size = u32(dir, at + 0x78);
            entries_.push_back(std::move(e));
        }
        // The constructor takes the mini stream's place from entry 0, so that entry has to exist
        // and be the root.
        if (entries_.empty() || entries_[0].type != kRootEntry) corrupt("no root directory entry");
    }

    std::span<const std::uint8_t> file_;
    std::size_t sector_size_ = 512;
    std::size_t sector_count_ = 0;
    std::uint32_t mini_cutoff_ = kMiniStreamCutoff;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<std::uint8_t> mini_stream_;
    std::vector<Entry> entries_;
};

// ---------------------------------------------------------------- BIFF8 records

struct Record {
    std::uint16_t type = 0;
    std::size_t offset = 0;                // of the record header in the stream
    std::span<const std::uint8_t> data;
};

class RecordReader {
public:
    RecordReader(std::span<const std::uint8_t> stream, std::size_t pos) : stream_(stream), pos_(pos) {
        if (pos > stream.size()) corrupt("sheet offset beyond the workbook stream");
    }
    bool next(Record& r) {
        // pos_ never passes the end of the stream, so the subtraction can't wrap. Fewer than 4
        // bytes left simply ends the records; read_globals and read_sheet then report the missing
        // EOF.
        if (stream_.size() - pos_ < 4) return false;
        r.type = u16(stream_, pos_);
        std::size_t len = u16(stream_, pos_ + 2);
        if (stream_.size() - pos_ - 4 < len) corrupt("record runs past the end of the workbook stream");
        r.offset = pos_;
        // A view into the stream, so a Record stays usable after the reader has moved on.
        r.data = stream_.subspan(pos_ + 4, len);
        pos_ += 4 + len;
        return true;
    }
    // The record after the current one, without consuming it.
    bool peek_type(std::uint16_t& type) const {
        if (stream_.size() - pos_ < 4) return false;
        type = u16(stream_, pos_);
        return true;
    }

private:
    std::span<const std::uint8_t> stream_;
    std::size_t pos_;
};

// Reads BIFF8 unicode strings out of a record and the CONTINUE records after
// it. Character data that crosses into a CONTINUE record starts there with a
// fresh flags byte (8-bit or UTF-16); any other data (headers, rich-text
// runs, phonetic data) simply continues.
class PieceCursor {
public:
    explicit PieceCursor(std::vector<std::span<const std::uint8_t>> pieces) : pieces_(std::move(pieces)) {}

    // Steps over used-up and empty pieces first, so that trailing empty CONTINUE records don't
    // pass for more data.
    bool at_end() {
        skip_exhausted();
        return piece_ >= pieces_.size();
    }

    std::uint8_t byte() {
        skip_exhausted();
        if (piece_ >= pieces_.size()) corrupt("string data runs past its records");
        return pieces_[piece_][at_++];
    }
    std::uint16_t word() {
        // The low byte is read in a statement of its own, because two byte() calls in one
        // expression could run in either order. dword does the same with its words.
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    std::uint32_t dword() {
        std::uint32_t lo = word();
        return lo | (static_cast<std::uint32_t>(word()) << 16);
    }
    // The count may come straight from the file; a false one ends in an error at the last piece
    // instead of moving past it.
    void skip(std::size_t n) {
        while (n > 0) {
            skip_exhausted();
            if (piece_ >= pieces_.size()) corrupt("string data runs past its records");
            std::size_t take = std::min(n, pieces_[piece_].size() - at_);
            at_ += take;
            n -= take;
        }
    }

    // A string whose count field is `count_bytes` wide (1 or 2).
    std::string unicode_string(int count_bytes) {
        // Counts UTF-16 units, so a character outside the basic plane counts as two.
        std::size_t chars = count_bytes == 1 ? byte() : word();
        std::uint8_t flags = byte();
        std::size_t runs = 0, ext = 0;
        // Both sizes stand before the characters, in this order, while the data they measure comes
        // after them.
        if (flags & 0x08) runs = word();
        if (flags & 0x04) ext = dword();
        std::u16string& units = units_;
        units.clear();
        // At most 65535 units, so even a false count reserves little.
        units.reserve(chars);
        bool wide = flags & 0x01;
        while (units.size() < chars) {
            // Tested without skip_exhausted, which would cross into the next piece unnoticed and
            // leave its flags byte to be taken for a character.
            if (at_piece_end()) {
                next_piece();
                wide = byte() & 0x01;  // a continued piece restates the width
            }
            std::size_t avail = pieces_[piece_].size() - at_;
            auto p = pieces_[piece_];
            if (wide) {
                std::size_t n = std::min(chars - units.size(), avail / 2);
                // A 16-bit unit may not straddle two records. With 5 bytes left, two units are
                // taken, and the next round finds 1 / 2 = 0 and stops here instead of looping
                // forever.
                if (n == 0) corrupt("split character in string data");
                for (std::size_t i = 0; i < n; ++i) units += static_cast<char16_t>(p[at_ + 2 * i] | (p[at_ + 2 * i + 1] << 8));
                at_ += 2 * n;
            } else {
                std::size_t n = std::min(chars - units.size(), avail);
                // Narrow text holds just the low half of each unit: byte 0xE9 becomes U+00E9,
                // whatever code page the workbook names.
                for (std::size_t i = 0; i < n; ++i) units += static_cast<char16_t>(p[at_ + i]);
                at_ += n;
            }
        }
        // The formatting is of no use here but has to be consumed, at 4 bytes a run, or the next
        // string of the shared table would start in the wrong place.
        skip(runs * 4);  // rich-text formatting runs
        skip(ext);       // phonetic / extended data
        return utf16_to_utf8(units);
    }

private:
    bool at_piece_end() const { return piece_ >= pieces_.size() || at_ >= pieces_[piece_].size(); }
    // Meant for the middle of a string, where running out of pieces is an error; skip_exhausted
    // leaves that verdict to its callers.
    void next_piece() {
        ++piece_;
        at_ = 0;
        while (piece_ < pieces_.size() && pieces_[piece_].empty()) ++piece_;
        if (piece_ >= pieces_.size()) corrupt("string data runs past its records");
    }
    void skip_exhausted() {
        while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
            ++piece_;
            at_ = 0;
        }
    }

    std::vector<std::span<const std::uint8_t>> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
    std::u16string units_;  // unicode_string's units, kept from string to string
};

// Unpacks a number stored in 32 bits. Bit 1 tells an integer from a shortened double, and bit 0
// asks for a division by 100: 0x134B is 1234 * 4 + 3, so it gives 1234 / 100 = 12.34.
double decode_rk(std::uint32_t rk) {
    double v;
    if (rk & 2) {
        // Signed before the shift, so that negative values survive: 0xFFFFFFFE is -2, and -2 >> 2
        // gives -1.
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The upper 30 bits are the top of a double whose other bits are zero: 0x3FF00000 becomes
        // 1.0.
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

// BIFF8 sheets hold at most 65536 rows x 256 columns; the dense cell layout
// of a Sheet makes a far-away cell costly, so the whole workbook is limited.
constexpr std::size_t kMaxCells = std::size_t{1} << 22;

// The cells of one sheet while it is read: a dense grid whose capacity
// grows geometrically, cut to the used extent at the end.
class Grid {
public:
    // The budget limits the grid's capacity, and so its memory, not just the cells in use.
    explicit Grid(std::size_t budget) : budget_(budget) {}

    // The extent announced by the DIMENSIONS record, when it is plausible.
    void reserve(std::size_t rows, std::size_t cols) {
        // Only a hint that saves relayouts. An extent that is too large is ignored without an
        // error, and put then grows the grid as cells arrive.
        if (rows <= 65536 && cols <= 256 && rows * cols <= budget_ && rows * cols > cap_rows_ * cap_cols_)
            relayout(rows, cols);
    }

    void put(std::size_t row, std::size_t col, Cell value) {
        if (row >= cap_rows_ || col >= cap_cols_) {
            std::size_t rows = cap_rows_, cols = cap_cols_;
            // Doubling keeps the number of relayouts small. With a capacity of 4 x 4, a cell at
            // row 4, column 0 asks for max(5, 8) = 8 rows and leaves the 4 columns.
            if (row >= rows) rows = std::max(row + 1, rows * 2);
            if (col >= cols) cols = std::max(col + 1, cols * 2);
            if (rows * cols > budget_) {  // no head room: exactly what is needed
                rows = std::max(row + 1, cap_rows_);
                cols = std::max(col + 1, cap_cols_);
                if (rows * cols > budget_) corrupt("too many cells (a sheet reaches too far)");
            }
            relayout(rows, cols);
        }
        // The used extent is kept apart from the capacity, which includes head room that must not
        // show up in the finished sheet.
        used_rows_ = std::max(used_rows_, row + 1);
        used_cols_ = std::max(used_cols_, col + 1);
        // A later record for the same cell replaces the earlier value.
        cells_[row * cap_cols_ + col] = std::move(value);
    }

    // The pointer holds only until the next put or reserve, either of which may move the cells.
    Cell* find(std::size_t row, std::size_t col) {
        return row < cap_rows_ && col < cap_cols_ ? &cells_[row * cap_cols_ + col] : nullptr;
    }

    void move_to(Sheet& sheet) {
        // A cell's index depends on the width alone, so only a different width needs a relayout;
        // surplus rows are cut off by the resize.
        if (used_cols_ != cap_cols_) relayout(used_rows_, used_cols_);
        cells_.resize(used_rows_ * used_cols_);
        sheet.rows = used_rows_;
        sheet.cols = used_cols_;
        sheet.cells = std::move(cells_);
    }

    // The full used rectangle with its empty cells, which is what the finished Sheet will hold in
    // memory.
    std::size_t size() const { return used_rows_ * used_cols_; }

private:
    void relayout(std::size_t rows, std::size_t cols) {
        // With the same width each cell keeps its index. When 4 columns become 8, row 1 moves from
        // index 4 to index 8, so the cells have to be laid out anew.
        if (cols == cap_cols_) {
            cells_.resize(rows * cols);
        } else {
            std::vector<Cell> grown(rows * cols);
            for (std::size_t r = 0; r < std::min(rows, cap_rows_); ++r)
                for (std::size_t c = 0; c < std::min(cols, cap_cols_); ++c)
                    grown[r * cols + c] = std::move(cells_[r * cap_cols_ + c]);
            cells_ = std::move(grown);
        }
        cap_rows_ = rows;
        cap_cols_ = cols;
    }

    std::size_t budget_;
    std::vector<Cell> cells_;
    std::size_t cap_rows_ = 0, cap_cols_ = 0;
    std::size_t used_rows_ = 0, used_cols_ = 0;
};

struct BoundSheet {
    std::string name;
    // Where the sheet's BOF record starts in the workbook stream. It is taken from the file as it
    // stands; RecordReader and read_sheet check it when the sheet is read.
    std::uint32_t pos;
};

class BiffReader {
public:
    explicit BiffReader(std::span<const std::uint8_t> stream) : stream_(stream) {}

    // Hands every worksheet, in workbook order, to `each`. The cell limit
    // holds for all sheets together when they are all kept (`shared_budget`),
    // else for each sheet.
    void read(const std::function<void(Sheet&&)>& each, bool shared_budget,
              const std::function<void(std::size_t)>& count) {
        // Has to come before any sheet, because it also fills sst_, the string table that LABELSST
        // cells point into.
        std::vector<BoundSheet> bound = read_globals();
        if (count) count(bound.size());
        std::size_t total_cells = 0;
        for (const BoundSheet& b : bound) {
            Sheet sheet;
            sheet.name = b.name;
            // The difference can't wrap: no grid uses more cells than its budget, so the total
            // stays within kMaxCells. Without a shared budget the total remains 0.
            Grid grid(kMaxCells - total_cells);
            read_sheet(b.pos, grid);
            if (shared_budget) total_cells += grid.size();
            grid.move_to(sheet);
            // Each sheet is handed over before the next is read, so an error in the third sheet
            // comes after `each` has already received two.
            each(std::move(sheet));
        }
    }

private:
    // The record and the CONTINUE records that follow it.
    std::vector<std::span<const std::uint8_t>> with_continues(RecordReader& rr, const Record& first) {
        std::vector<std::span<const std::uint8_t>> pieces{first.data};
        std::uint16_t t;
        Record r;
        // The CONTINUE records are consumed here, so the caller's loop resumes at the record
        // behind them. The caller's own record isn't touched.
        while (rr.peek_type(t) && t == kContinue) {
            rr.next(r);
            pieces.push_back(r.data);
        }
        return pieces;
    }

    std::vector<BoundSheet> read_globals() {
        RecordReader rr(stream_, 0);
        Record r;
        if (!rr.next(r) || r.type != kBof || r.data.size() < 4) corrupt("no BIFF workbook stream");
        if (u16(r.data, 0) != kBiff8) corrupt("not a BIFF8 workbook (older Excel format)");
        std::vector<BoundSheet> sheets;
        while (rr.next(r)) {
            switch (r.type) {
                case kEof:
                    return sheets;
                case kFilepass:
                    corrupt("the workbook is encrypted");
                case kBoundsheet: {
                    // Six fixed bytes come before the name: the position, a byte that isn't looked
                    // at, and the kind.
                    if (r.data.size() < 6) corrupt("short BOUNDSHEET record");
                    std::uint32_t pos = u32(r.data, 0);
                    std::uint8_t kind = r.data[5];
                    PieceCursor c({r.data.subspan(6)});
                    std::string name = c.unicode_string(1);
                    if (kind == 0) sheets.push_back({std::move(name), pos});  // worksheets only
                    break;
                }
                case kSst: {
                    PieceCursor c(with_continues(rr, r));
                    std::uint32_t total = c.dword();
                    std::uint32_t unique = c.dword();
                    (void)total;
                    // A string takes at least 3 bytes, 2 for its count and 1 for its flags, so the
                    // stream's size limits the reserve however many strings the file claims.
                    sst_.reserve(std::min<std::size_t>(unique, stream_.size() / 3));
                    // A claimed number that is too high is tolerated here; read_sheet refuses a
                    // cell whose index lies beyond the strings actually read.
                    for (std::uint32_t i = 0; i < unique && !c.at_end(); ++i) sst_.push_back(c.unicode_string(2));
                    break;
                }
                default:
                    break;
            }
        }
        corrupt("workbook globals without EOF");
    }

    void read_sheet(std::uint32_t pos, Grid& grid) {
        RecordReader rr(stream_, pos);
        Record r;
        // The sheet's own BOF is consumed here, so `nested` counts only the substreams inside it.
        if (!rr.next(r) || r.type != kBof) corrupt("sheet offset does not point at a sheet");
        auto put = [&](std::size_t row, std::size_t col, Cell v) { grid.put(row, col, std::move(v)); };
        int nested = 0;  // embedded substreams (charts) are skipped
        // The cell of a FORMULA whose text result comes in the next STRING record.
        bool awaiting_string = false;
        std::size_t string_row = 0, string_col = 0;
        while (rr.next(r)) {
            // Sheets may overlap in a crafted file; bound the total work.
            scanned_ += r.data.size() + 4;
            // scanned_ runs on across sheets. Without the limit, many BOUNDSHEET records with the
            // same position would have the same records read again for each of them.
            if (scanned_ > 16 * stream_.size() + (1u << 20)) corrupt("sheets overlap too often");
            const auto d = r.data;
            if (r.type == kBof) {
                ++nested;
                continue;
            }
            if (r.type == kEof) {
                // No inner substream is open, so this EOF belongs to the sheet itself.
                if (nested == 0) return;
                --nested;
                continue;
            }
            if (nested > 0) continue;
            switch (r.type) {
                case kDimensions:
                    // Offsets 4 and 10 hold the row and column after the last used one, which
                    // makes them counts. A short record is passed over, as the extent is only a
                    // hint.
                    if (d.size() >= 12) grid.reserve(u32(d, 4), u16(d, 10));
                    break;
                case kLabelsst: {
                    // This read also proves that the record has 10 bytes, which covers the row and
                    // column read below.
                    std::uint32_t index = u32(d, 6);
                    if (index >= sst_.size()) corrupt("string index out of range");
                    // Copied, not moved, because several cells may share one string.
                    put(u16(d, 0), u16(d, 2), Cell::make_text(sst_[index]));
                    break;
                }
                case kLabel:
                case kRstring: {
                    if (d.size() < 6) corrupt("short LABEL record");
                    PieceCursor c(with_continues(rr, r));
                    // Skips the row, the column and the format index; the string starts behind
                    // them.
                    c.skip(6);
                    // RSTRING's formatting runs follow the string and are ignored.
                    put(u16(d, 0), u16(d, 2), Cell::make_text(c.unicode_string(2)));
                    break;
                }
                case kNumber:
                    put(u16(d, 0), u16(d, 2), Cell::make_number(f64(d, 6)));
                    break;
                case kRk:
                    put(u16(d, 0), u16(d, 2), Cell::make_number(decode_rk(u32(d, 6))));
                    break;
                case kMulrk: {
                    if (d.size() < 6) corrupt("short MULRK record");
                    std::size_t row = u16(d, 0), col = u16(d, 2);
                    // Four bytes of row and first column come first, then 6 bytes for each cell,
                    // then 2 for the last column: 24 bytes hold (24 - 6) / 6 = 3 cells.
                    std::size_t n = (d.size() - 6) / 6;
                    // The + 2 steps over each cell's format index to its RK value.
                    for (std::size_t i = 0; i < n; ++i) put(row, col + i, Cell::make_number(decode_rk(u32(d, 4 + i * 6 + 2))));
                    break;
                }
                case kBoolerr:
                    if (d.size() < 8) corrupt("short BOOLERR record");
                    // Booleans and error codes both arrive as plain numbers, TRUE as 1; the byte
                    // that tells them apart isn't read.
                    put(u16(d, 0), u16(d, 2), Cell::make_number(d[6]));
                    break;
                case kFormula: {
                    if (d.size() < 14) corrupt("short FORMULA record");
                    std::size_t row = u16(d, 0), col = u16(d, 2);
                    // With these two bytes on top the result would be a NaN if read as a double,
                    // so the format uses them to mark a result that isn't a number. Byte 6 then
                    // gives its kind.
                    if (u16(d, 12) == 0xFFFF) {
                        switch (d[6]) {
                            case 0:  // text: in the STRING record that follows
                                // Stored at once, so that the cell exists for find and stays an
                                // empty text if no STRING record follows.
                                put(row, col, Cell::make_text(""));
                                awaiting_string = true;
                                string_row = row;
                                string_col = col;
                                break;
                            case 1:  // boolean
                            case 2:  // error code
                                put(row, col, Cell::make_number(d[8]));
                                break;
                            default:  // empty text
                                put(row, col, Cell::make_text(""));
                                break;
                        }
                    } else {
                        put(row, col, Cell::make_number(f64(d, 6)));
                    }
                    break;
                }
                case kString: {
                    PieceCursor c(with_continues(rr, r));
                    std::string text = c.unicode_string(2);
                    if (awaiting_string) {
                        // Replaces the placeholder at the remembered position; the STRING record
                        // itself names no cell.
                        if (Cell* cell = grid.find(string_row, string_col)) *cell = Cell::make_text(std::move(text));
                    }
                    // Cleared so that a further STRING record can't overwrite the same cell.
                    awaiting_string = false;
                    break;
                }
                default:
                    break;
            }
        }
        corrupt("sheet without EOF");
    }

    std::span<const std::uint8_t> stream_;
    // Filled once by read_globals and used by all sheets.
    std::vector<std::string> sst_;
    std::size_t scanned_ = 0;
};

void read_bytes(std::span<const std::uint8_t> bytes, const std::function<void(Sheet&&)>& each, bool shared_budget,
                const std::function<void(std::size_t)>& count = {}) {
    CompoundFile cf(bytes);
    // Must live as long as the BiffReader, since the stream may be a view into it.
    std::vector<std::uint8_t> storage;
    auto stream = cf.stream("Workbook", storage);
    if (!stream) {
        // "Book" is the stream name of workbooks from before BIFF8, so such a file gets a message
        // of its own.
        if (cf.stream("Book", storage)) corrupt("not a BIFF8 workbook (older Excel format)");
        corrupt("no Workbook stream in the compound file");
    }
    BiffReader(*stream).read(each, shared_budget, count);
}

// Runs `body` with the file's bytes mapped into memory.
void with_file(const std::string& path, const std::function<void(std::span<const std::uint8_t>, InputFile&)>& body);

// Translates the reader's internal failures into WorkbookError.
template <typename F>
void guarded(const std::string& name, F&& body) {
    // The callbacks run in here too: a memory failure in one is reported as a workbook that is too
    // large, while exceptions not listed below pass through unchanged.
    try {
        body();
    } catch (const Corrupt& e) {
        throw WorkbookError(name + ": " + e.what);
    } catch (const std::bad_alloc&) {
        throw WorkbookError(name + ": the workbook is too large");
    } catch (const std::length_error&) {
        throw WorkbookError(name + ": the workbook is too large");
    }
}

}  // namespace

Workbook read_xls_bytes(std::span<const std::uint8_t> bytes, const std::string& name) {
    Workbook book;
    // All sheets are kept in `book`, so they share one cell limit.
    guarded(name, [&] { read_bytes(bytes, [&](Sheet&& s) { book.sheets.push_back(std::move(s)); }, true); });
    return book;
}

Workbook read_xls(const std::string& path) {
    Workbook book;
    read_xls_sheets(path, [&](Sheet&& s) { book.sheets.push_back(std::move(s)); });
    return book;
}

void read_xls_sheets(const std::string& path, const std::function<void(Sheet&&)>& each,
                     const std::function<void(std::size_t)>& count) {
    // A sheet's bytes are used once: the pages read so far leave memory after
    // each sheet, so that a large workbook is never resident whole.
    with_file(path, [&](std::span<const std::uint8_t> bytes, InputFile& file) {
        read_xls_sheets_bytes(
            bytes, path,
            [&](Sheet&& sheet) {
                each(std::move(sheet));
                // The sheet's text and numbers are copies by now, so nothing handed to `each`
                // depends on these pages.
                file.release_contents_pages();
            },
            count);
    });
}

void read_xls_sheets_bytes(std::span<const std::uint8_t> bytes, const std::string& name,
                           const std::function<void(Sheet&&)>& each,
                           const std::function<void(std::size_t)>& count) {
    // The caller gets the sheets one at a time, so each has the whole cell limit to itself.
    guarded(name, [&] { read_bytes(bytes, each, false, count); });
}

namespace {

void with_file(const std::string& path, const std::function<void(std::span<const std::uint8_t>, InputFile&)>& body) {
    std::error_code ec;
    // With the error code these calls don't throw; a path that can't be examined is reported as
    // missing.
    if (!std::filesystem::exists(utf8_path(path), ec)) throw WorkbookError(path + ": no such file");
    if (!std::filesystem::is_regular_file(utf8_path(path), ec)) throw WorkbookError(path + ": not a regular file");
    std::unique_ptr<InputFile> file;
    try {
        file = open_input_file(path);
    } catch (const InputError& e) {
        throw WorkbookError(path + ": can not open the file: " + e.reason);
    }
    // Mapped where possible: the workbook stream is then used in place.
    std::span<const std::uint8_t> bytes;
    try {
        bytes = file->contents();
    } catch (const InputError&) {
        throw WorkbookError(path + ": can not read the file");
    }
    // `file` is closed when this function returns, so `body` must not keep the span or anything
    // that points into it.
    body(bytes, *file);
}

}  // namespace

}  // namespace qz::workbook

#pragma once
// Hand-built .xls bytes for records no fixture writer produces (rich-text
// and phonetic runs cut by CONTINUE records, width changes inside a
// string, embedded chart substreams, the mini stream).
#include <cstdint>
#include <string>
#include <vector>

namespace qz::test::biff {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes record(unsigned type, const Bytes& data) {
    Bytes r;
    put16(r, type);
    put16(r, static_cast<unsigned>(data.size()));
    append(r, data);
    return r;
}

inline Bytes bof(unsigned kind) {
    Bytes d;
    put16(d, 0x0600);
    put16(d, kind);
    d.resize(16, 0);
    return record(0x0809, d);
}
inline Bytes eof() { return record(0x000A, {}); }

// A workbook stream: globals (the given records, then one BOUNDSHEET per
// sheet) and the sheets' substreams, each given as its records without BOF/EOF.
struct SheetDef {
    std::string name;  // ASCII
    Bytes records;
    std::uint8_t kind = 0;  // 0 worksheet, 2 chart
};

inline Bytes workbook_stream(const Bytes& global_records, const std::vector<SheetDef>& sheets) {
    Bytes globals = bof(5);
    std::vector<std::size_t> pos_at;
    for (const SheetDef& s : sheets) {
        Bytes d;
        put32(d, 0);  // patched below
        d.push_back(0);
        d.push_back(s.kind);
        d.push_back(static_cast<std::uint8_t>(s.name.size()));
        d.push_back(0);
        d.insert(d.end(), s.name.begin(), s.name.end());
        pos_at.push_back(globals.size() + 4);
        append(globals, record(0x0085, d));
    }
    append(globals, global_records);
    append(globals, eof());
    Bytes stream = globals;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::uint32_t pos = static_cast<std::uint32_t>(stream.size());
        for (int k = 0; k < 4; ++k) stream[pos_at[i] + k] = static_cast<std::uint8_t>(pos >> (8 * k));
        append(stream, bof(0x10));
        append(stream, sheets[i].records);
        append(stream, eof());
    }
    return stream;
}

// A compound file holding `stream` as "Workbook"; small streams go to the
// mini stream unless `pad` lifts them to 4096 bytes.
inline Bytes compound_file(Bytes stream, bool pad = false) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
    if (pad && stream.size() < 4096) stream.resize(4096, 0);
    const std::uint32_t size = static_cast<std::uint32_t>(stream.size());
    const bool mini = size < 4096;
    Bytes data = stream;  // the sectors' payload: the stream or the mini-stream container
    if (mini) data.resize((data.size() + 63) / 64 * 64, 0);
    const std::uint32_t data_sectors = static_cast<std::uint32_t>((data.size() + 511) / 512);
    data.resize(data_sectors * 512, 0);

    Bytes file(512, 0);
    const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(sig, sig + 8, file.begin());
    auto set16 = [&](std::size_t at, unsigned v) { file[at] = v & 0xFF, file[at + 1] = (v >> 8) & 0xFF; };
    auto set32 = [&](std::size_t at, std::uint32_t v) { set16(at, v & 0xFFFF), set16(at + 2, v >> 16); };
    set16(0x18, 0x3E);
    set16(0x1A, 3);
    set16(0x1C, 0xFFFE);
    set16(0x1E, 9);
    set16(0x20, 6);
    set32(0x2C, 1);                   // one FAT sector
    set32(0x30, 1);                   // directory at sector 1
    set32(0x38, 4096);
    set32(0x3C, mini ? 2 : kEnd);     // mini FAT at sector 2
    set32(0x40, mini ? 1 : 0);
    set32(0x44, kEnd);
    set32(0x4C, 0);                   // the FAT is sector 0
    for (int i = 1; i < 109; ++i) set32(0x4C + 4 * i, kFree);

    // FAT
    Bytes fat;
    put32(fat, kFatSect);
    put32(fat, kEnd);
    put32(fat, mini ? kEnd : kFree);
    for (std::uint32_t i = 0; i < data_sectors; ++i) put32(fat, i + 1 == data_sectors ? kEnd : 3 + i + 1);
    while (fat.size() < 512) put32(fat, kFree);

    // Directory: root and Workbook.
    auto entry = [](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint32_t sz) {
        Bytes e(128, 0);
        for (std::size_t i = 0; i < name.size(); ++i) e[2 * i] = static_cast<std::uint8_t>(name[i]);
        e[0x40] = static_cast<std::uint8_t>(2 * (name.size() + 1));
        e[0x42] = type;
        e[0x43] = 1;
        for (int k = 0; k < 4; ++k) {
            e[0x44 + k] = 0xFF;
            e[0x48 + k] = 0xFF;
            e[0x4C + k] = static_cast<std::uint8_t>(child >> (8 * k));
            e[0x74 + k] = static_cast<std::uint8_t>(start >> (8 * k));
            e[0x78 + k] = static_cast<std::uint8_t>(sz >> (8 * k));
        }
        return e;
    };
    Bytes dir = entry("Root Entry", 5, 1, mini ? 3 : kEnd, mini ? static_cast<std::uint32_t>(data.size()) : 0);
    append(dir, entry("Workbook", 2, kFree, mini ? 0 : 3, size));
    dir.resize(512, 0);

    Bytes minifat;
    const std::uint32_t mini_sectors = (size + 63) / 64;
    for (std::uint32_t i = 0; i < mini_sectors; ++i) put32(minifat, i + 1 == mini_sectors ? kEnd : i + 1);
    minifat.resize(512, 0xFF);

    append(file, fat);
    append(file, dir);
    append(file, minifat);
    append(file, data);
    return file;
}

}  // namespace qz::test::biff

#pragma once
// Fixed values of the .xls file that the reader and the writer share: the
// compound-file container and the BIFF8 records of its "Workbook" stream.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qz::workbook::xls {

// ---- compound file

inline constexpr std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr std::size_t kHeaderSize = 512;

// Allocation-table entries above kMaxRegular mark sectors instead of chaining them.
inline constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFree = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;  // a directory entry without sibling or child

// The header lists the first 109 FAT sectors itself; DIFAT sectors list the rest.
inline constexpr std::size_t kHeaderDifat = 109;
inline constexpr std::size_t kMiniSector = 64;
// Streams below this size live in the mini stream.
inline constexpr std::size_t kMiniStreamCutoff = 4096;
inline constexpr std::size_t kDirectoryEntrySize = 128;
inline constexpr std::uint8_t kStreamEntry = 2, kRootEntry = 5;

// ---- BIFF8 records

inline constexpr std::uint16_t kBiff8 = 0x0600;  // BOF version field
inline constexpr std::uint16_t kGlobalsType = 0x0005, kSheetType = 0x0010;  // BOF substream types
inline constexpr std::size_t kMaxRecordData = 8224;

enum RecordType : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kFilepass = 0x002F,
    kFont = 0x0031,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodepage = 0x0042,
    kBoundsheet = 0x0085,
    kMulrk = 0x00BD,
    kRstring = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelsst = 0x00FD,
    kDimensions = 0x0200,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolerr = 0x0205,
    kString = 0x0207,
    kWindow2 = 0x023E,
    kRk = 0x027E,
    kStyle = 0x0293,
    kBof = 0x0809,
};

}  // namespace qz::workbook::xls

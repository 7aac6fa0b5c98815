#include "flasher/read_table.h"

#include <string>

namespace qz::flash {

namespace {

std::string_view form_text(ChecksumForm form) {
    switch (form) {
        case ChecksumForm::status_neutral: return "status-neutral";
        case ChecksumForm::plain_builder: return "plain (as the image builder writes it)";
        case ChecksumForm::plain_other: return "plain";
        case ChecksumForm::none: return "none";
    }
    return "none";
}

}  // namespace

void print_partition_table(Console& out, const RecordBytes& record) {
    const Partitions_info_t info = decode_partitions_info(record);
    out.print("partition table\n");
    out.print("  ManufacturerID         0x%08X\n", info.ManufacturerID);
    out.print("  ProductID              0x%08X 0x%08X\n", info.ProductID[0], info.ProductID[1]);
    out.print("  HWName                 %s\n", field_text(info.HWName).c_str());
    out.print("  HWVersion              0x%08X\n", info.HWVersion);
    out.print("  SWName                 %s\n", field_text(info.SWName).c_str());
    out.print("  SWVersion              0x%08X\n", info.SWVersion);
    out.print("  BootLoaderVersion      %u\n", info.BootLoaderVersion);
    out.print("  ChipName               %s\n", field_text(info.ChipName).c_str());
    out.print("  FirwareFormatVer       %u\n", info.FirwareFormatVer);
    out.print("  %-14s %10s %10s %10s %10s %6s %-18s %10s  %s\n", "entry", "version", "address", "size", "crc",
              "status", "meaning", "room", "up to");
    const auto entries = info.partitions();
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *entries[i];
        std::string room = "-", bound = "-";
        if (!is_empty(p)) {
            const PartitionRoom r = partition_room(info, i);
            if (r.bounded) {
                room = "0x" + [&] { char b[16]; std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(r.bytes)); return std::string(b); }();
                bound = r.next < PARTITION_COUNT ? std::string(PARTITION_NAMES[r.next]) : "NV area";
            }
        }
        out.print("  %-14s 0x%08X 0x%08X 0x%08X 0x%08X   0x%02X %-18s %10s  %s\n", std::string(PARTITION_NAMES[i]).c_str(),
                  p.version, p.address, p.size, p.crc, p.status, std::string(status_meaning(p.status)).c_str(),
                  room.c_str(), bound.c_str());
    }
    out.print("  ConsumerDataStartAddr  0x%08X\n", info.ConsumerDataStartAddr);
    out.print("  ConsumerDataSize       0x%08X\n", info.ConsumerDataSize);
    out.print("  PartitionTableChecksum 0x%04X (status-neutral 0x%04X, plain 0x%04X): matches %s\n",
              info.PartitionTableChecksum, status_neutral_checksum(record), plain_checksum(record),
              std::string(form_text(checksum_form(record))).c_str());
}

}  // namespace qz::flash

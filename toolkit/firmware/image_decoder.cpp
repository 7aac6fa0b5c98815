#include "toolkit/firmware/image_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crc16.h"
#include "common/partition_report.h"

namespace qz::firmware {
namespace {

using describe::Value;
using inspect::FlashRegion;

constexpr std::uint64_t V1_RECORDS[] = {0x6000, 0x8000};
constexpr std::uint64_t V2_RECORD = 0x2000;
constexpr std::uint64_t AREA = 8192;  // a record, 0xFF to 4096, then 4096 more
constexpr std::uint8_t FILL = 0xFF;
constexpr std::uint64_t SECTOR = 4096;

struct LayoutInfo {
    int number;  // 1 or 2
    std::uint64_t boot_area;
    std::vector<std::uint64_t> records;
    std::uint64_t first_partition;
};

const LayoutInfo kV1{1, 0x6000, {V1_RECORDS[0], V1_RECORDS[1]}, 0xA000};
const LayoutInfo kV2{2, 0x2000, {V2_RECORD}, 0x4000};

bool record_at(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint8_t format) {
    if (bytes.size() < at + PARTITIONS_INFO_SIZE) return false;
    const std::uint8_t* p = bytes.data() + at;
    return p[161] == format && p[162] == 0xFF && p[163] == 0xFF && p[164] == 0xFF && p[165] == 0xFF;
}

const LayoutInfo* layout_of(std::span<const std::uint8_t> bytes) {
    if (record_at(bytes, V2_RECORD, 2)) return &kV2;
    if (record_at(bytes, V1_RECORDS[0], 1) || record_at(bytes, V1_RECORDS[1], 1)) return &kV1;
    return nullptr;
}

std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> record_bytes(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return std::span<const std::uint8_t, PARTITIONS_INFO_SIZE>(bytes.data() + at, PARTITIONS_INFO_SIZE);
}

std::span<const std::uint8_t> clip(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, bytes.size());
    if (start >= end) return {};
    return bytes.subspan(start, end - start);
}

std::string fill_detail(const inspect::Mismatch& m, std::uint64_t base, std::uint64_t length) {
    if (m.count == 0) return describe::size_text(length) + " of 0xFF";
    return std::to_string(m.count) + " of " + std::to_string(length) + " fill bytes are not 0xFF, the first at " +
           describe::hex_text(base + m.first);
}

}  // namespace

bool probe_image(std::span<const std::uint8_t> bytes) noexcept { return layout_of(bytes) != nullptr; }

namespace {

inspect::Description image_description(std::span<const std::uint8_t> bytes, bool every_byte) {
    const LayoutInfo& layout = *layout_of(bytes);
    const std::uint64_t size = bytes.size();

    // The first copy that sits where it should describes the image.
    std::uint64_t primary = layout.records.front();
    for (std::uint64_t at : layout.records)
        if (record_at(bytes, at, static_cast<std::uint8_t>(layout.number))) {
            primary = at;
            break;
        }
    const auto record = record_bytes(bytes, primary);
    const Partitions_info_t info = decode_partitions_info(record);
    const std::uint64_t nv_start = info.ConsumerDataStartAddr;
    const std::uint64_t nv_end = nv_start + info.ConsumerDataSize;
    const auto parts = info.partitions();
    // A whole device flash ends with its NV area. The start of one (what the
    // device simulator takes as its flash, or a read-out of the first sectors)
    // is whole 4 KiB sectors that end below the NV area, with some entries
    // wholly beyond the end and none cut by it; those are not in the file and
    // not checked. A firmware image never has an entry beyond its end.
    std::vector<std::string> beyond;
    bool cut = false;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *parts[i];
        if (is_empty(p)) continue;
        if (p.size > 0 && p.address >= size) beyond.emplace_back(PARTITION_NAMES[i]);
        else if (std::uint64_t{p.address} + p.size > size) cut = true;
    }
    const bool whole_flash = layout.number == 2 && size == nv_end && size > layout.first_partition;
    const bool flash_start = layout.number == 2 && !whole_flash && size % SECTOR == 0 && size <= nv_start &&
                             !beyond.empty() && !cut;
    const bool flash = whole_flash || flash_start;

    inspect::Description d;
    d.kind = whole_flash ? "device flash"
             : flash_start ? "start of a device flash"
                           : "firmware image (layout v" + std::to_string(layout.number) + ")";
    describe::Section& body = d.body;
    inspect::FlashMap map;
    map.image_size = size;
    map.flash_size = std::max<std::uint64_t>(size, nv_end);

    // Boot area: the bootloader, then 0xFF. Its length is not recorded; the
    // last byte that is not 0xFF shows where it ends at the latest.
    const auto boot = clip(bytes, 0, layout.boot_area);
    std::uint64_t boot_used = boot.size();
    while (boot_used > 0 && boot[boot_used - 1] == FILL) --boot_used;
    body.field("layout", Value::of("v" + std::to_string(layout.number)));
    body.field("size", Value::size(size));
    body.field("boot area", Value::size(layout.boot_area));
    body.field("bootloader", Value::size(boot_used));
    body.field("record copies", Value::num(static_cast<std::int64_t>(layout.records.size())));
    body.field("first partition", Value::hex(layout.first_partition));
    if (flash_start) {
        std::string names;
        for (const auto& n : beyond) names += (names.empty() ? "" : ", ") + n;
        body.field("note", Value::of("the file holds the first " + std::to_string(size) + " bytes of a flash of " +
                                     std::to_string(nv_end) + "; " + names + " lie beyond its end and are not checked"));
    }
    map.regions.push_back({FlashRegion::Kind::boot, "bootloader", 0, layout.boot_area, boot_used, false, false});

    // Record copies.
    bool records_bad = false;
    for (std::size_t k = 0; k < layout.records.size(); ++k) {
        const std::uint64_t at = layout.records[k];
        const bool present = size >= at + PARTITIONS_INFO_SIZE;
        const std::string where = describe::hex_text(at);
        if (k == 0 || !present || !std::equal(record.begin(), record.end(), bytes.begin() + at)) {
            if (present) {
                describe::Section s = describe_partition_record(record_bytes(bytes, at), "partition table at " + where);
                records_bad = records_bad || !s.passed();
                body.sections.push_back(std::move(s));
            }
        }
        if (k > 0) {
            bool same = present && std::equal(record.begin(), record.end(), bytes.begin() + at);
            std::string detail = "the copies at " + describe::hex_text(layout.records[0]) + " and " + where;
            if (same) {
                detail += " are identical";
            } else if (!present) {
                detail = "the image ends before the copy at " + where;
            } else {
                std::uint64_t differ = 0, first = 0;
                for (std::size_t i = 0; i < PARTITIONS_INFO_SIZE; ++i)
                    if (record[i] != bytes[at + i] && differ++ == 0) first = i;
                detail += " differ in " + std::to_string(differ) + " bytes, the first at record offset " +
                          std::to_string(first);
            }
            body.check("record copies", same, detail);
            records_bad = records_bad || !same;
        }
        const auto tail = clip(bytes, at + PARTITIONS_INFO_SIZE, at + AREA);
        const auto m = inspect::count_not(tail, FILL);
        body.check("record area fill at " + where, m.count == 0, fill_detail(m, at + PARTITIONS_INFO_SIZE, tail.size()));
        map.regions.push_back({FlashRegion::Kind::record, "partition table", at, AREA, PARTITIONS_INFO_SIZE, false,
                               records_bad || m.count != 0});
    }
    body.check("layout", info.FirwareFormatVer == layout.number,
               "FirwareFormatVer " + std::to_string(info.FirwareFormatVer) + " at " + describe::hex_text(primary) +
                   (info.FirwareFormatVer == layout.number ? "" : ", not the layout's number"));

    // Partitions: CRC from the bytes, room, fill after the content.
    describe::Section& parts_section = body.section("partitions");
    describe::Table& t = parts_section.table(
        "partitions", {"name", "address", "size", "room", "crc", "crc_computed", "fill_not_ff", "status"});
    const auto overlaps = overlapping_entries(info);
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *parts[i];
        if (is_empty(p)) continue;
        const std::string name(PARTITION_NAMES[i]);
        const std::uint64_t start = p.address, end = start + p.size;
        const PartitionRoom room = partition_room(info, i);
        const std::uint64_t room_end = start + room.bytes;
        bool overlap = false;
        for (const auto& [a, b] : overlaps) overlap = overlap || a == i || b == i;
        bool bad = false;

        Value computed = Value::of("-");
        Value fill = Value::of("-");
        const bool in_file = !(flash_start && p.size > 0 && start >= size);
        if (start < layout.first_partition) {
            parts_section.check(name + " placement", false,
                                "starts at " + describe::hex_text(start) + ", inside the boot and record areas (partitions begin at " +
                                    describe::hex_text(layout.first_partition) + ")");
            bad = true;
        }
        if (!in_file) {
            // Beyond the end of the start of a flash: nothing to check here.
        } else if (end > size) {
            parts_section.check(name + " in image", false,
                                "ends at " + describe::hex_text(end) + ", beyond the end of the " +
                                    (flash ? std::string("flash") : std::string("image")) + " at " +
                                    describe::hex_text(size));
            bad = true;
        } else if (every_byte) {
            const std::uint16_t crc = crc16_xmodem(bytes.subspan(start, p.size));
            computed = Value::hex(crc, 4);
            const bool ok = p.crc == crc;
            parts_section.check(name + " crc", ok,
                                ok ? "CRC-16/XMODEM " + describe::hex_text(crc, 4) + " over " + std::to_string(p.size) + " bytes"
                                   : "the record says " + describe::hex_text(p.crc, 4) + ", the " +
                                         std::to_string(p.size) + " bytes at " + describe::hex_text(start) + " give " +
                                         describe::hex_text(crc, 4));
            bad = bad || !ok;
            const auto tail = clip(bytes, end, room_end);
            const auto m = inspect::count_not(tail, FILL);
            fill = Value::num(static_cast<std::int64_t>(m.count));
            if (!tail.empty() || m.count) {
                parts_section.check(name + " fill", m.count == 0, fill_detail(m, end, tail.size()));
                bad = bad || m.count != 0;
            }
        }
        t.row({Value::of(name), Value::hex(start), Value::size(p.size), Value::size(room.bytes), Value::hex(p.crc, 4),
               computed, fill, Value::of(status_meaning(p.status))});
        // In the picture a partition takes its room, as in the table; one that
        // nothing bounds, its content in whole sectors.
        const std::uint64_t space = room.bounded ? room.bytes : (std::uint64_t{p.size} + SECTOR - 1) / SECTOR * SECTOR;
        map.regions.push_back({FlashRegion::Kind::partition, name, start, std::max<std::uint64_t>(space, p.size),
                               p.size, overlap, bad});
    }
    if (!is_empty(info.user_code1) && !is_empty(info.user_code2) && layout.number == 1) {
        const auto a = clip(bytes, info.user_code1.address, std::uint64_t{info.user_code1.address} + info.user_code1.size);
        const auto b = clip(bytes, info.user_code2.address, std::uint64_t{info.user_code2.address} + info.user_code2.size);
        const bool same = info.user_code1.size == info.user_code2.size && a.size() == info.user_code1.size &&
                          b.size() == a.size() && std::equal(a.begin(), a.end(), b.begin());
        parts_section.check("user code copies", same,
                            same ? "user_code2 holds the same bytes as user_code1" : "user_code2 differs from user_code1");
    }

    // NV area.
    describe::Section& nv = body.section("NV area");
    nv.field("start", Value::hex(nv_start));
    nv.field("size", Value::size(info.ConsumerDataSize));
    std::uint64_t nv_used = 0;
    if (!every_byte) {
        nv.field("bytes in use", Value::of("not counted"));
    } else if (nv_end <= size && info.ConsumerDataSize > 0) {
        nv_used = inspect::count_not(bytes.subspan(nv_start, info.ConsumerDataSize), FILL).count;
        nv.field("bytes in use", Value::size(nv_used));
    } else {
        nv.field("bytes in use", Value::of(nv_start >= size ? "not in this file" : "partly in this file"));
    }
    if (!flash)
        nv.check("below the NV area", size <= nv_start,
                 size <= nv_start ? "the image ends at " + describe::hex_text(size) + ", at or below the NV area"
                                  : "the image reaches " + describe::hex_text(size) + ", into the NV area at " +
                                        describe::hex_text(nv_start));
    bool nv_overlap = false;
    for (const auto& [a, b] : overlaps) nv_overlap = nv_overlap || b == PARTITION_COUNT;
    map.regions.push_back({FlashRegion::Kind::nv, "NV area", nv_start, info.ConsumerDataSize, nv_used, nv_overlap, false});

    std::stable_sort(map.regions.begin(), map.regions.end(),
                     [](const FlashRegion& a, const FlashRegion& b) { return a.start < b.start; });
    d.map = std::move(map);
    return d;
}

}  // namespace

inspect::Description describe_image(std::span<const std::uint8_t> bytes) { return image_description(bytes, true); }

inspect::Description outline_image(std::span<const std::uint8_t> bytes) { return image_description(bytes, false); }

bool probe_record(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() != PARTITIONS_INFO_SIZE) return false;
    const bool reserve = bytes[162] == 0xFF && bytes[163] == 0xFF && bytes[164] == 0xFF && bytes[165] == 0xFF;
    return reserve || bytes[161] == 1 || bytes[161] == 2;
}

inspect::Description describe_record(std::span<const std::uint8_t> bytes) {
    inspect::Description d;
    d.kind = "partition table record";
    d.body = describe_partition_record(record_bytes(bytes, 0), "");
    return d;
}

}  // namespace qz::firmware

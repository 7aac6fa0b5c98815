/*
 * Recognises a firmware image, a device flash or a lone partition table record by its bytes, and
 * turns it into a description of fields and checks, with a map of the flash regions for the first
 * two. The matching probe must have accepted the bytes first, since the describers take a record's
 * presence for granted. For an image, one ImageDescriber runs its steps in a fixed order over a
 * view of the caller's bytes: classification sets flags that later steps read, and the partition
 * step finds the overlaps that the NV step also uses. The outline takes the same steps without the
 * CRCs and the fill and NV counts.
 */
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

// A record area is 0x2000 bytes, so the two v1 copies sit back to back: 0x6000 + 0x2000 = 0x8000,
// and 0x8000 + 0x2000 = 0xA000, where the partitions begin. For v2 the sum is 0x2000 + 0x2000 =
// 0x4000. A change to one of these values has to be carried into kV1 and kV2.
constexpr std::uint64_t V1_RECORDS[] = {0x6000, 0x8000};
constexpr std::uint64_t V2_RECORD = 0x2000;
constexpr std::uint64_t AREA = 8192;  // a record, 0xFF to 4096, then 4096 more
constexpr std::uint8_t FILL = 0xFF;
constexpr std::uint64_t SECTOR = 4096;

// The number doubles as the format byte a record must carry, and the records are listed in the
// order in which primary_record tries them.
struct LayoutInfo {
    int number;  // 1 or 2
    std::uint64_t boot_area;
    std::vector<std::uint64_t> records;
    std::uint64_t first_partition;
};

const LayoutInfo kV1{1, 0x6000, {V1_RECORDS[0], V1_RECORDS[1]}, 0xA000};
const LayoutInfo kV2{2, 0x2000, {V2_RECORD}, 0x4000};

// The size test comes first, so that the reads stay inside the bytes: a v2 record at 0x2000 needs
// at least 8192 + 278 = 8470 of them. The format byte alone would match by chance too easily, so
// the four 0xFF bytes after it are required as well.
bool record_at(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint8_t format) {
    if (bytes.size() < at + PARTITIONS_INFO_SIZE) return false;
    const std::uint8_t* p = bytes.data() + at;
    return p[161] == format && p[162] == 0xFF && p[163] == 0xFF && p[164] == 0xFF && p[165] == 0xFF;
}

// One good v1 copy is enough, so an image whose other copy is damaged is still recognised. Null
// means that no layout fits.
const LayoutInfo* layout_of(std::span<const std::uint8_t> bytes) {
    if (record_at(bytes, V2_RECORD, 2)) return &kV2;
    if (record_at(bytes, V1_RECORDS[0], 1) || record_at(bytes, V1_RECORDS[1], 1)) return &kV1;
    return nullptr;
}

// Nothing is checked here: the caller must know that 278 bytes follow `at`, from record_at, from a
// size test or from probe_record.
std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> record_bytes(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return std::span<const std::uint8_t, PARTITIONS_INFO_SIZE>(bytes.data() + at, PARTITIONS_INFO_SIZE);
}

// The part of start..end that the bytes really hold, empty when there is none, so callers may pass
// ends taken from a damaged record or a truncated file. With 10000 bytes, 8470 to 16384 gives the
// 1530 bytes from 8470 on.
std::span<const std::uint8_t> clip(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, bytes.size());
    if (start >= end) return {};
    return bytes.subspan(start, end - start);
}

// The mismatch position counts from the start of the examined span; `base` is where that span
// starts in the image, so the message gives an image offset.
std::string fill_detail(const inspect::Mismatch& m, std::uint64_t base, std::uint64_t length) {
    if (m.count == 0) return describe::size_text(length) + " of 0xFF";
    return std::to_string(m.count) + " of " + std::to_string(length) + " fill bytes are not 0xFF, the first at " +
           describe::hex_text(base + m.first);
}

}  // namespace

bool probe_image(std::span<const std::uint8_t> bytes) noexcept { return layout_of(bytes) != nullptr; }

namespace {

// Describes an image or a device flash in steps, one per area: what the file
// is, the boot area, the record copies, the partitions and the NV area. Each
// step adds its fields and checks to the description and its regions to the
// flash map.
class ImageDescriber {
public:
    // Dereferences the result of layout_of, so the bytes must have passed probe_image. The NV end
    // is summed in 64 bits and can't wrap, whatever start and size the record gives.
    ImageDescriber(std::span<const std::uint8_t> bytes, bool every_byte)
        : bytes_(bytes),
          every_byte_(every_byte),
          layout_(*layout_of(bytes)),
          size_(bytes.size()),
          primary_(primary_record()),
          record_(record_bytes(bytes, primary_)),
          info_(decode_partitions_info(record_)),
          nv_start_(info_.ConsumerDataStartAddr),
          nv_end_(nv_start_ + info_.ConsumerDataSize) {}

    // classify must run first, because the other steps depend on the flash flags and on the list
    // of entries beyond the end; partitions must run before nv_area, which reads the overlaps it
    // finds. The stable sort keeps regions with equal starts in the order they were added. The
    // results are moved out at the end, so an object describes its bytes once.
    inspect::Description describe() {
        classify();
        boot_area();
        record_copies();
        partitions();
        nv_area();
        std::stable_sort(map_.regions.begin(), map_.regions.end(),
                         [](const FlashRegion& a, const FlashRegion& b) { return a.start < b.start; });
        d_.map = std::move(map_);
        return std::move(d_);
    }

private:
    // The first copy that sits where it should describes the image.
    std::uint64_t primary_record() const {
        for (std::uint64_t at : layout_.records)
            if (record_at(bytes_, at, static_cast<std::uint8_t>(layout_.number))) return at;
        // Not reached for bytes that layout_of accepted, since one of the copies matched there.
        return layout_.records.front();
    }

    // A whole device flash ends with its NV area. The start of one (what the
    // device simulator takes as its flash, or a read-out of the first sectors)
    // is whole 4 KiB sectors that end below the NV area, with some entries
    // wholly beyond the end and none cut by it; those are not in the file and
    // not checked. A firmware image never has an entry beyond its end.
    void classify() {
        const auto parts = info_.partitions();
        bool cut = false;
        for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
            const Partition_t& p = *parts[i];
            if (is_empty(p)) continue;
            // An entry that starts exactly at the end of the file counts as beyond it, not as cut.
            if (p.size > 0 && p.address >= size_) beyond_.emplace_back(PARTITION_NAMES[i]);
            else if (std::uint64_t{p.address} + p.size > size_) cut = true;
        }
        // For example, an NV area at 0x7F8000 of 0x8000 bytes ends at 0x800000, so only a v2 file
        // of exactly 8388608 bytes is a whole flash.
        whole_flash_ = layout_.number == 2 && size_ == nv_end_ && size_ > layout_.first_partition;
        // Take a v2 file of 0x10000 bytes with an entry at 0x20000: it is the start of a flash. If
        // another entry at 0xF000 has 0x2000 bytes, it ends at 0x11000 and is cut, so the file is
        // described as a firmware image and both entries fail their "in image" check.
        flash_start_ = layout_.number == 2 && !whole_flash_ && size_ % SECTOR == 0 && size_ <= nv_start_ &&
                       !beyond_.empty() && !cut;
        flash_ = whole_flash_ || flash_start_;
        d_.kind = whole_flash_ ? "device flash"
                  : flash_start_ ? "start of a device flash"
                                 : "firmware image (layout v" + std::to_string(layout_.number) + ")";
        map_.image_size = size_;
        // An image normally ends below the NV area, so the map is stretched to the NV end: a 1 MiB
        // image with an NV area ending at 0x800000 is drawn in 0x800000 bytes.
        map_.flash_size = std::max<std::uint64_t>(size_, nv_end_);
    }

    // The bootloader, then 0xFF. Its length is not recorded; the last byte
    // that is not 0xFF shows where it ends at the latest.
    void boot_area() {
        describe::Section& body = d_.body;
        const auto boot = clip(bytes_, 0, layout_.boot_area);
        std::uint64_t boot_used = boot.size();
        while (boot_used > 0 && boot[boot_used - 1] == FILL) --boot_used;
        body.field("layout", Value::of("v" + std::to_string(layout_.number)));
        body.field("size", Value::size(size_));
        body.field("boot area", Value::size(layout_.boot_area));
        body.field("bootloader", Value::size(boot_used));
        body.field("record copies", Value::num(static_cast<std::int64_t>(layout_.records.size())));
        body.field("first partition", Value::hex(layout_.first_partition));
        if (flash_start_) {
            std::string names;
            for (const auto& n : beyond_) names += (names.empty() ? "" : ", ") + n;
            body.field("note", Value::of("the file holds the first " + std::to_string(size_) + " bytes of a flash of " +
                                         std::to_string(nv_end_) + "; " + names +
                                         " lie beyond its end and are not checked"));
        }
        map_.regions.push_back({FlashRegion::Kind::boot, "bootloader", 0, layout_.boot_area, boot_used, false, false});
    }

    // "the copies at A and B are identical", or how they differ.
    std::string copies_detail(std::uint64_t at, bool present, bool same) const {
        const std::string where = describe::hex_text(at);
        if (!present) return "the image ends before the copy at " + where;
        std::string detail = "the copies at " + describe::hex_text(layout_.records[0]) + " and " + where;
        if (same) return detail + " are identical";
        std::uint64_t differ = 0, first = 0;
        for (std::size_t i = 0; i < PARTITIONS_INFO_SIZE; ++i)
            if (record_[i] != bytes_[at + i] && differ++ == 0) first = i;
        return detail + " differ in " + std::to_string(differ) + " bytes, the first at record offset " +
               std::to_string(first);
    }

    void record_copies() {
        describe::Section& body = d_.body;
        bool records_bad = false;
        for (std::size_t k = 0; k < layout_.records.size(); ++k) {
            const std::uint64_t at = layout_.records[k];
            const bool present = size_ >= at + PARTITIONS_INFO_SIZE;
            const std::string where = describe::hex_text(at);
            const bool same = present && std::equal(record_.begin(), record_.end(), bytes_.begin() + at);
            if (present && (k == 0 || !same)) {
                describe::Section s = describe_partition_record(record_bytes(bytes_, at), "partition table at " + where);
                records_bad = records_bad || !s.passed();
                body.sections.push_back(std::move(s));
            }
            if (k > 0) {
                body.check("record copies", same, copies_detail(at, present, same));
                records_bad = records_bad || !same;
            }
            // The rest of the record area, 8192 - 278 = 7914 bytes, or fewer when the image ends
            // inside it.
            const auto tail = clip(bytes_, at + PARTITIONS_INFO_SIZE, at + AREA);
            const auto m = inspect::count_not(tail, FILL);
            body.check("record area fill at " + where, m.count == 0,
                       fill_detail(m, at + PARTITIONS_INFO_SIZE, tail.size()));
            map_.regions.push_back({FlashRegion::Kind::record, "partition table", at, AREA, PARTITIONS_INFO_SIZE, false,
                                    records_bad || m.count != 0});
        }
        body.check("layout", info_.FirwareFormatVer == layout_.number,
                   "FirwareFormatVer " + std::to_string(info_.FirwareFormatVer) + " at " + describe::hex_text(primary_) +
                       (info_.FirwareFormatVer == layout_.number ? "" : ", not the layout's number"));
    }

    // CRC from the bytes, room, fill after the content.
    void partitions() {
        describe::Section& section = d_.body.section("partitions");
        describe::Table& t = section.table(
            "partitions", {"name", "address", "size", "room", "crc", "crc_computed", "fill_not_ff", "status"});
        // Pairs of entry indices; a second index of PARTITION_COUNT stands for the NV area. Kept
        // in a member because partition and nv_area both look themselves up in it.
        overlaps_ = overlapping_entries(info_);
        const auto parts = info_.partitions();
        for (std::size_t i = 0; i < PARTITION_COUNT; ++i)
            if (!is_empty(*parts[i])) partition(section, t, i);
        if (!is_empty(info_.user_code1) && !is_empty(info_.user_code2) && layout_.number == 1) user_code_copies(section);
    }

    // Adds one entry's checks, table row and map region. The placement check doesn't end the work:
    // an entry that starts too low still has its CRC computed if it lies within the file.
    void partition(describe::Section& section, describe::Table& t, std::size_t i) {
        const Partition_t& p = *info_.partitions()[i];
        const std::string name(PARTITION_NAMES[i]);
        // The sums are made in 64 bits. In 32 bits, 0xFFFFF000 + 0x2000 would wrap to 0x1000 and
        // pass the test against the file's size.
        const std::uint64_t start = p.address, end = start + p.size;
        const PartitionRoom room = partition_room(info_, i);
        const std::uint64_t room_end = start + room.bytes;
        bool overlap = false;
        // The entry may be on either side of a pair, so both partitions of an overlap are marked.
        for (const auto& [a, b] : overlaps_) overlap = overlap || a == i || b == i;
        bool bad = false;

        Value computed = Value::of("-");
        Value fill = Value::of("-");
        // Has to stay the same condition as the one that fills beyond_ in classify, so that the
        // entries skipped here are those the note names as not checked.
        const bool in_file = !(flash_start_ && p.size > 0 && start >= size_);
        if (start < layout_.first_partition) {
            section.check(name + " placement", false,
                          "starts at " + describe::hex_text(start) +
                              ", inside the boot and record areas (partitions begin at " +
                              describe::hex_text(layout_.first_partition) + ")");
            bad = true;
        }
        if (!in_file) {
            // Beyond the end of the start of a flash: nothing to check here.
        } else if (end > size_) {
            // This branch has to come before the CRC, because subspan requires that the range lies
            // inside the bytes.
            section.check(name + " in image", false,
                          "ends at " + describe::hex_text(end) + ", beyond the end of the " +
                              (flash_ ? std::string("flash") : std::string("image")) + " at " +
                              describe::hex_text(size_));
            bad = true;
        } else if (every_byte_) {
            // An outline doesn't get here: its table shows "-" for the computed CRC and the fill,
            // and it has no check for either.
            const std::uint16_t crc = crc16_xmodem(bytes_.subspan(start, p.size));
            computed = Value::hex(crc, 4);
            const bool ok = p.crc == crc;
            section.check(name + " crc", ok,
                          ok ? "CRC-16/XMODEM " + describe::hex_text(crc, 4) + " over " + std::to_string(p.size) +
                                   " bytes"
                             : "the record says " + describe::hex_text(p.crc, 4) + ", the " + std::to_string(p.size) +
                                   " bytes at " + describe::hex_text(start) + " give " + describe::hex_text(crc, 4));
            bad = bad || !ok;
            // The fill is what lies between the content and the end of the room, as far as the
            // file goes. A partition that fills its room has none, so it gets no fill check and a
            // 0 in the table.
            const auto tail = clip(bytes_, end, room_end);
            const auto m = inspect::count_not(tail, FILL);
            fill = Value::num(static_cast<std::int64_t>(m.count));
            if (!tail.empty() || m.count) {
                section.check(name + " fill", m.count == 0, fill_detail(m, end, tail.size()));
                bad = bad || m.count != 0;
            }
        }
        t.row({Value::of(name), Value::hex(start), Value::size(p.size), Value::size(room.bytes), Value::hex(p.crc, 4),
               computed, fill, Value::of(status_meaning(p.status))});
        // In the picture a partition takes its room, as in the table; one that
        // nothing bounds, its content in whole sectors.
        const std::uint64_t space = room.bounded ? room.bytes : (std::uint64_t{p.size} + SECTOR - 1) / SECTOR * SECTOR;
        // Rounding up to sectors turns 5000 bytes into (5000 + 4095) / 4096 = 2 sectors, 8192
        // bytes. Taking the larger value keeps a partition whose size exceeds its room from being
        // drawn shorter than its content.
        map_.regions.push_back({FlashRegion::Kind::partition, name, start, std::max<std::uint64_t>(space, p.size),
                                p.size, overlap, bad});
    }

    // Layout v1 keeps the user code twice.
    void user_code_copies(describe::Section& section) {
        const Partition_t& one = info_.user_code1;
        const Partition_t& two = info_.user_code2;
        // A copy that runs past the end of the image is clipped and no longer matches its recorded
        // size, so it counts as different. The size comparisons also come before std::equal, which
        // would otherwise read past a shorter second copy.
        const auto a = clip(bytes_, one.address, std::uint64_t{one.address} + one.size);
        const auto b = clip(bytes_, two.address, std::uint64_t{two.address} + two.size);
        const bool same = one.size == two.size && a.size() == one.size && b.size() == a.size() &&
                          std::equal(a.begin(), a.end(), b.begin());
        section.check("user code copies", same,
                      same ? "user_code2 holds the same bytes as user_code1" : "user_code2 differs from user_code1");
    }

    void nv_area() {
        describe::Section& nv = d_.body.section("NV area");
        nv.field("start", Value::hex(nv_start_));
        nv.field("size", Value::size(info_.ConsumerDataSize));
        std::uint64_t nv_used = 0;
        if (!every_byte_) {
            nv.field("bytes in use", Value::of("not counted"));
        } else if (nv_end_ <= size_ && info_.ConsumerDataSize > 0) {
            // Bytes other than 0xFF count as in use. The branch condition guarantees that the
            // whole area is in the file before subspan is taken.
            nv_used = inspect::count_not(bytes_.subspan(nv_start_, info_.ConsumerDataSize), FILL).count;
            nv.field("bytes in use", Value::size(nv_used));
        } else {
            nv.field("bytes in use", Value::of(nv_start_ >= size_ ? "not in this file" : "partly in this file"));
        }
        // A whole flash contains its NV area and the start of one was already required to end
        // below it, so only a firmware image is tested.
        if (!flash_)
            nv.check("below the NV area", size_ <= nv_start_,
                     size_ <= nv_start_ ? "the image ends at " + describe::hex_text(size_) + ", at or below the NV area"
                                        : "the image reaches " + describe::hex_text(size_) + ", into the NV area at " +
                                              describe::hex_text(nv_start_));
        bool nv_overlap = false;
        for (const auto& [a, b] : overlaps_) nv_overlap = nv_overlap || b == PARTITION_COUNT;
        map_.regions.push_back(
            {FlashRegion::Kind::nv, "NV area", nv_start_, info_.ConsumerDataSize, nv_used, nv_overlap, false});
    }

    // Members are initialised in the order declared here, and the later ones are computed from the
    // earlier: primary_ needs bytes_ and layout_, record_ needs primary_, info_ needs record_.
    // Keep that order. bytes_ and record_ are views, so the caller's bytes must outlive the
    // object.
    std::span<const std::uint8_t> bytes_;
    bool every_byte_;
    const LayoutInfo& layout_;
    std::uint64_t size_;
    std::uint64_t primary_;
    std::span<const std::uint8_t, PARTITIONS_INFO_SIZE> record_;
    Partitions_info_t info_;
    std::uint64_t nv_start_;
    std::uint64_t nv_end_;
    std::vector<std::string> beyond_;  // entries wholly beyond the end of the start of a flash
    bool whole_flash_ = false;
    bool flash_start_ = false;
    bool flash_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> overlaps_;
    inspect::Description d_;
    inspect::FlashMap map_;
};

inspect::Description image_description(std::span<const std::uint8_t> bytes, bool every_byte) {
    return ImageDescriber(bytes, every_byte).describe();
}

}  // namespace

inspect::Description describe_image(std::span<const std::uint8_t> bytes) { return image_description(bytes, true); }

inspect::Description outline_image(std::span<const std::uint8_t> bytes) { return image_description(bytes, false); }

// With the size fixed at 278, either sign is enough, unlike in record_at: a record with an unknown
// format but intact 0xFF bytes passes, and so does one with format 1 or 2 and damaged ones.
bool probe_record(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() != PARTITIONS_INFO_SIZE) return false;
    const bool reserve = bytes[162] == 0xFF && bytes[163] == 0xFF && bytes[164] == 0xFF && bytes[165] == 0xFF;
    return reserve || bytes[161] == 1 || bytes[161] == 2;
}

// Needs at least 278 bytes, which probe_record guarantees.
inspect::Description describe_record(std::span<const std::uint8_t> bytes) {
    inspect::Description d;
    d.kind = "partition table record";
    d.body = describe_partition_record(record_bytes(bytes, 0), "");
    return d;
}

}  // namespace qz::firmware

/*
 * Checks flash images and plans writes without touching a device. check_image must accept an image
 * first, since plan_image slices the image by the record's addresses without testing them again.
 * Both planners compare the wanted entries with the device's record, build their partitions
 * through planned() and close with finish(), which sorts them and decides on the record. The
 * planned contents are spans into the caller's bytes, so the image or files must outlive the Plan.
 * A reader of a Plan looks at `refusal` first; plan_lines and plan_json do the same.
 */
#include "flasher/image_plan.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/protocol.h"
#include "flasher/table_from.h"
#include "flasher/transfer.h"
#include "flasher/record_rules.h"

namespace qz::flash {

namespace {

// Where a layout-v1 image keeps its record.
constexpr std::uint32_t kV1RecordOffset = 0x6000;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Summed in 64 bits: an entry near the top of the 32-bit range, say 0xFFFFF000 plus 0x1000, would
// wrap to 0 and pass every bound check. The rounded size counts the padding the transfer adds, not
// just the content.
std::uint64_t end_of(const Partition_t& p) { return std::uint64_t{p.address} + rounded_size(p.size); }

// An entry whose status says it holds content: user code (as built, or as
// the flasher leaves it) or data.
bool in_use(std::size_t index, std::uint8_t status) {
    // Entries 0 and 1 are the user-code slots, so a data status there does not count as in use,
    // nor does a user-code status on a later entry.
    return index <= 1 ? status == STATUS_USER_CODE || status == STATUS_USER_CODE_UPDATED : status == STATUS_DATA;
}

std::string name_of(std::size_t index) { return std::string(PARTITION_NAMES[index]); }

// Why an entry is written although the device has one: the first field that differs.
std::string difference(const Partition_t& device, const Partition_t& wanted, std::size_t index) {
    // An empty result means the device already holds the entry, which is what lets planned() skip
    // it. The order matters only for the reason shown: an entry with another address and another
    // crc is reported by its address.
    if (is_empty(device)) return "empty on the device";
    if (device.address != wanted.address) return "at " + hex(device.address) + " on the device";
    if (device.size != wanted.size) return std::to_string(device.size) + " bytes on the device";
    // The whole stored field is compared, though the message shows its low 16 bits.
    if (device.crc != wanted.crc) return "crc16 " + hex(device.crc & 0xFFFF) + " on the device";
    if (device.version != wanted.version) return "version " + std::to_string(device.version) + " on the device";
    // The device's status is not compared with the wanted one; either user-code status will do.
    // User code the flasher marked as updated is therefore not sent again just because the image
    // still carries the as-built status.
    if (!in_use(index, device.status)) return "status " + hex(device.status) + " on the device";
    return {};
}

// Encodes twice because the checksum is worked out from encoded bytes and then has to be stored in
// the record itself. `info` is a copy, so the caller's record keeps its old checksum.
RecordBytes with_neutral_checksum(Partitions_info_t info) {
    RecordBytes bytes = encode_partitions_info(info);
    info.PartitionTableChecksum = status_neutral_checksum(bytes);
    return encode_partitions_info(info);
}

void sort_by_address(std::vector<PlannedPartition>& partitions) {
    std::stable_sort(partitions.begin(), partitions.end(),
                     [](const PlannedPartition& a, const PlannedPartition& b) { return a.address < b.address; });
}

}  // namespace

// Each refusal returns with `error` set and `record` unset. The tests run from coarse to fine, so
// the message names the first reason the file is not usable, and later tests may rely on the
// earlier ones.
ImageCheck check_image(std::span<const std::uint8_t> image) {
    ImageCheck r;
    // Tried before the layout-v2 tests, which would otherwise turn such a file away with a less
    // helpful message. A file too short to reach this offset simply goes on to them.
    if (image.size() >= kV1RecordOffset + PARTITIONS_INFO_SIZE) {
        RecordBytes v1;
        std::copy_n(image.begin() + kV1RecordOffset, v1.size(), v1.begin());
        // Both the format number and a checksum must match, because in a layout-v2 image 0x6000
        // may lie inside a partition, whose content could hold a 1 at that place by chance.
        if (decode_partitions_info(v1).FirwareFormatVer == 1 && checksum_form(v1) != ChecksumForm::none) {
            r.error = "a layout-v1 image (its partition table at 0x6000); build it with `qzkit mf -f v2`";
            return r;
        }
    }
    if (image.size() < PARTITION_TABLE_FLASH_ADDRESS + PARTITIONS_INFO_SIZE) {
        r.error = std::to_string(image.size()) + " bytes, too short to be an image (no partition table at 0x2000)";
        return r;
    }
    RecordBytes record;
    std::copy_n(image.begin() + PARTITION_TABLE_FLASH_ADDRESS, record.size(), record.begin());
    // Asked before the checksum, so that a file of another kind is told apart from an image whose
    // table is damaged.
    if (!is_layout_v2_record(record)) {
        r.error = "not a layout-v2 image: no partition table at 0x2000 (a make-firmware -f v2 image or a saved flash "
                  "is wanted)";
        return r;
    }
    if (!record_checksum_accepted(record)) {
        r.error = "its partition table at 0x2000 fails both checksum forms";
        return r;
    }
    const Partitions_info_t info = decode_partitions_info(record);
    // Indexes of the entries accepted so far. Each new entry is compared with these alone, which
    // covers every pair once.
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *info.partitions()[i];
        if (is_empty(p)) continue;
        const std::string what = name_of(i) + " at " + hex(p.address) + " (" + std::to_string(p.size) + " bytes)";
        // The lowest start is 0x4000: 0x3000 is aligned but too low, 0x4800 is high enough but off
        // the boundary, and 0x4000 itself passes.
        if (p.address % ERASE_UNIT != 0 || p.address < LOWEST_PARTITION_ADDRESS) {
            r.error = what + " lies in the bootloader and table area or off a 4096-byte boundary";
            return r;
        }
        // Takes the plain size, not the rounded one: the file may end with the last content byte,
        // as the padding is added on transfer. plan_image's subspan depends on this bound.
        if (std::uint64_t{p.address} + p.size > image.size()) {
            r.error = what + " lies outside the file (" + std::to_string(image.size()) + " bytes)";
            return r;
        }
        for (std::size_t j : used) {
            const Partition_t& q = *info.partitions()[j];
            // Half-open ranges with rounded ends. An entry may start exactly where another ends,
            // but two that share an erase unit clash even if their contents do not meet, since
            // erasing for one would wipe part of the other.
            if (p.address < end_of(q) && q.address < end_of(p)) {
                r.error = what + " overlaps " + name_of(j) + " at " + hex(q.address);
                return r;
            }
        }
        used.push_back(i);
    }
    // An end equal to the limit is accepted; this is only the family's bound, and plan_image
    // repeats the test with the actual device's flash size.
    if (std::uint64_t{info.ConsumerDataStartAddr} + info.ConsumerDataSize > FLASH_ADDRESS_LIMIT) {
        r.error = "its NV area at " + hex(info.ConsumerDataStartAddr) + " lies outside any flash of this family";
        return r;
    }
    // Set here and nowhere else, so a present record means that all the tests above passed.
    r.record = record;
    return r;
}

std::optional<std::size_t> writable_partition(std::string_view name) {
    // plan_partitions uses an index without a range check, so it needs a value like the ones
    // returned here.
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i)
        if (i != 1 && PARTITION_NAMES[i] == name) return i;
    return std::nullopt;
}

bool device_record_valid(const RecordBytes& record) {
    return is_layout_v2_record(record) && record_checksum_accepted(record);
}

std::uint64_t reported_flash_size(std::span<const std::uint8_t> reply_prefix, const RecordBytes& record) {
    if (reply_prefix.size() >= 4) {
        const std::uint32_t size = le::get_u32(reply_prefix.data());
        // Filters out a word that is no size: 0xFFFFFFFF, for one, is not a multiple of the erase
        // unit. A reply shorter than four bytes or a rejected word falls through to the record.
        if (size >= 0x10000 && size <= FLASH_ADDRESS_LIMIT && size % ERASE_UNIT == 0) return size;
    }
    if (device_record_valid(record)) {
        const Partitions_info_t info = decode_partitions_info(record);
        const std::uint64_t end = std::uint64_t{info.ConsumerDataStartAddr} + info.ConsumerDataSize;
        if (end > 0 && end <= FLASH_ADDRESS_LIMIT) return end;
    }
    // With nothing better known, the size checks in the planners refuse only what would not fit
    // the largest flash.
    return FLASH_ADDRESS_LIMIT;
}

// Counts content bytes without the transfer's padding, and leaves out skipped partitions.
std::uint32_t Plan::bytes_to_write() const {
    std::uint32_t n = write_record ? static_cast<std::uint32_t>(PARTITIONS_INFO_SIZE) : 0;
    for (const PlannedPartition& p : partitions)
        if (p.action == PlanAction::write) n += p.length;
    return n;
}

namespace {

// Entry `index` as the device is to hold it, with `content`: written when the
// device's table is not valid, when its entry `differs` or with --all,
// skipped otherwise.
PlannedPartition planned(std::size_t index, const Partition_t& p, std::span<const std::uint8_t> content, bool valid,
                         const std::string& differs, bool all) {
    // The action starts as write, so only the last branch below turns it into a skip.
    PlannedPartition w;
    w.name = name_of(index);
    w.user_code = index == 0;
    w.address = p.address;
    w.length = p.size;
    w.crc = static_cast<std::uint16_t>(p.crc);
    w.version = p.version;
    w.content = content;
    // Tested first because callers have no meaningful `differs` without a valid table: plan_image
    // passes an empty string then, which must not be read as "no difference".
    if (!valid) {
        w.why = "no valid table on the device";
    } else if (!differs.empty()) {
        w.why = differs;
    } else if (all) {
        w.why = "--all";
    } else {
        w.action = PlanAction::skip;
        w.why = "the device holds it";
    }
    return w;
}

// Partitions in address order, and the record last: written when a byte of it
// differs from the device's, or with --all.
void finish(Plan& plan, const RecordBytes& record, const RecordBytes& held, bool valid, bool all) {
    sort_by_address(plan.partitions);
    plan.record = record;
    // Compared byte for byte, independently of the partitions: all of them may be skipped while
    // the record is still written, for instance when only a status differs.
    plan.write_record = all || record != held;
    plan.record_why = !valid          ? "no valid table on the device"
                      : record != held ? "differs from the device's"
                      : all            ? "--all"
                                       : "the device holds it";
}

}  // namespace

// All refusals come before the first partition is added, so a refused plan from here has an empty
// list.
Plan plan_image(const DeviceState& device, std::span<const std::uint8_t> image, const RecordBytes& image_record,
                const ImageOptions& options) {
    Plan plan;
    const Partitions_info_t wanted = decode_partitions_info(image_record);
    const bool valid = device_record_valid(device.record);
    // Decoded even when the device's table is not valid; its fields may be used only behind
    // `valid`.
    const Partitions_info_t held = decode_partitions_info(device.record);
    const std::string flash = "the device's flash (" + std::to_string(device.flash_size) + " bytes)";

    // What would not fit this device refuses the whole image, before anything is written.
    if (std::uint64_t{wanted.ConsumerDataStartAddr} + wanted.ConsumerDataSize > device.flash_size) {
        plan.refusal = "the image's NV area at " + hex(wanted.ConsumerDataStartAddr) + " (" +
                       std::to_string(wanted.ConsumerDataSize) + " bytes) lies beyond " + flash;
        return plan;
    }
    // Without a valid table there is no known NV area to protect, so the image's own is taken as
    // it stands.
    if (valid && (held.ConsumerDataStartAddr != wanted.ConsumerDataStartAddr ||
                  held.ConsumerDataSize != wanted.ConsumerDataSize)) {
        plan.refusal = "the image's NV area (" + hex(wanted.ConsumerDataStartAddr) + ", " +
                       std::to_string(wanted.ConsumerDataSize) + " bytes) differs from the device's (" +
                       hex(held.ConsumerDataStartAddr) + ", " + std::to_string(held.ConsumerDataSize) +
                       " bytes); moving it would lose the device's own data";
        return plan;
    }
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *wanted.partitions()[i];
        if (is_empty(p)) continue;
        const std::string what = name_of(i) + " at " + hex(p.address) + " to " + hex(end_of(p));
        if (end_of(p) > device.flash_size) {
            plan.refusal = what + " lies beyond " + flash;
            return plan;
        }
        // A partition may end exactly at the NV area's start. With the area at 0x1F0000, an end of
        // 0x1F0000 passes and 0x1F1000 is refused; so is anything placed above the area.
        if (end_of(p) > wanted.ConsumerDataStartAddr) {
            plan.refusal = what + " reaches into the NV area at " + hex(wanted.ConsumerDataStartAddr);
            return plan;
        }
    }

    // The partition table has no entry for the bootloader, so there is nothing to compare it with:
    // once asked for, it is always written.
    if (options.with_bootloader) {
        PlannedPartition boot;
        boot.name = BOOTLOADER_NAME;
        boot.address = 0;
        boot.length = BOOTLOADER_SIZE;
        // check_image has already made sure that the image reaches past these bytes.
        boot.content = image.first(BOOTLOADER_SIZE);
        boot.crc = crc16_xmodem(boot.content.data(), boot.content.size());
        boot.why = "--with-bootloader";
        plan.partitions.push_back(boot);
    }
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i) {
        const Partition_t& p = *wanted.partitions()[i];
        if (is_empty(p)) continue;
        const std::string differs = valid ? difference(*held.partitions()[i], p, i) : std::string();
        plan.partitions.push_back(planned(i, p, image.subspan(p.address, p.size), valid, differs, options.all));
    }
    finish(plan, image_record, device.record, valid, options.all);
    return plan;
}

// A refusal may come at a later file, when earlier ones are already in the list; the plan must
// then not be carried out in part.
Plan plan_partitions(const DeviceState& device, std::span<const PartitionFile> files, bool all) {
    Plan plan;
    if (!device_record_valid(device.record)) {
        plan.refusal = "the device holds no valid partition table to write into; write a whole image with --image";
        return plan;
    }
    const Partitions_info_t held = decode_partitions_info(device.record);
    // `info` gathers the changes while `held` stays as read, so room and differences are measured
    // against what is on the device now. Addresses are never changed.
    Partitions_info_t info = held;
    for (const PartitionFile& f : files) {
        const std::string name = name_of(f.index);
        const Partition_t& entry = *held.partitions()[f.index];
        if (is_empty(entry)) {
            plan.refusal = name + " is empty in the device's partition table: there is no layout to write it into; "
                                  "write a whole image with --image";
            return plan;
        }
        const PartitionRoom room = partition_room(held, f.index);
        std::uint64_t bytes = room.bytes;
        std::string bound = room.bounded && room.next < PARTITION_COUNT
                                ? name_of(room.next) + " at " + hex(held.partitions()[room.next]->address)
                                : "the NV area at " + hex(held.ConsumerDataStartAddr);
        // Guards the unsigned subtraction below, which would wrap to a huge room for an entry
        // starting at or past the end of the flash. Otherwise the room is capped: an entry at
        // 0x70000 in a flash of 0x80000 gets at most 0x10000 bytes.
        if (device.flash_size <= entry.address) bytes = 0;
        else if (bytes > device.flash_size - entry.address) {
            bytes = device.flash_size - entry.address;
            bound = "the end of the flash";
        }
        const std::uint32_t length = static_cast<std::uint32_t>(f.bytes.size());
        // The padded length must fit, as the padding is written too. The second test catches a
        // file over 32 bits, whose `length` was cut by the cast and could look small.
        if (rounded_size(length) > bytes || f.bytes.size() > UINT32_MAX) {
            plan.refusal = name + " from " + f.path + ": " + std::to_string(f.bytes.size()) +
                           " bytes do not fit its room of " + std::to_string(bytes) + " bytes at " +
                           hex(entry.address) + "; they would overwrite " + bound;
            return plan;
        }
        Partition_t& p = *info.partitions()[f.index];
        p.size = length;
        p.crc = crc16_xmodem(f.bytes.data(), f.bytes.size());
        // Without a given version the device's stays, and so is no reason to write.
        if (f.version) p.version = *f.version;
        if (f.index == 0) {
            // As a user-code run patches it.
            p.status = STATUS_USER_CODE_UPDATED;
            // Done even if the content proves identical and is skipped; the changed statuses then
            // reach the device through the record alone.
            info.user_code2.status = STATUS_EMPTY;
        }
        plan.partitions.push_back(planned(f.index, p, f.bytes, true, difference(entry, p, f.index), all));
    }
    finish(plan, with_neutral_checksum(info), device.record, true, all);
    return plan;
}

// Each line is formatted into a fixed buffer, so text beyond 511 characters is cut. A refusal
// replaces the whole list.
std::string plan_lines(const Plan& plan) {
    std::string text;
    char line[512];
    if (!plan.refusal.empty()) {
        std::snprintf(line, sizeof line, "\r\n>>> INFO: plan: refused, nothing is written: %s", plan.refusal.c_str());
        return line;
    }
    for (const PlannedPartition& p : plan.partitions) {
        std::snprintf(line, sizeof line, "\r\n>>> INFO: plan: %-13s at 0x%06x, %8u bytes, crc16 0x%04x: %s (%s)",
                      p.name.c_str(), p.address, p.length, p.crc, p.action == PlanAction::write ? "write" : "skip",
                      p.why.c_str());
        text += line;
    }
    std::snprintf(line, sizeof line, "\r\n>>> INFO: plan: %-13s at 0x%06x, %8u bytes: %s (%s)", RECORD_NAME,
                  PARTITION_TABLE_FLASH_ADDRESS, static_cast<unsigned>(PARTITIONS_INFO_SIZE),
                  plan.write_record ? "write" : "skip", plan.record_why.c_str());
    text += line;
    return text;
}

std::string plan_json(const Plan& plan, const std::string& port) {
    using json = nlohmann::ordered_json;
    json partitions = json::array();
    for (const PlannedPartition& p : plan.partitions)
        partitions.push_back({{"name", p.name},
                              {"address", p.address},
                              {"size", p.length},
                              {"crc16", p.crc},
                              {"version", p.version},
                              {"action", p.action == PlanAction::write ? "write" : "skip"},
                              {"why", p.why}});
    json j = {
        {"port", port},
        {"refused", plan.refusal.empty() ? json(nullptr) : json(plan.refusal)},
        {"partitions", partitions},
        {"record",
         plan.refusal.empty()
             ? json{{"address", PARTITION_TABLE_FLASH_ADDRESS},
                    {"action", plan.write_record ? "write" : "skip"},
                    {"why", plan.record_why}}
             : json(nullptr)},
        {"bytes_to_write", plan.refusal.empty() ? plan.bytes_to_write() : 0u},
    };
    // Gives one line of output. Bytes that are not valid UTF-8, which a file path in a refusal can
    // contain, are replaced; the library's default would throw on them.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace qz::flash

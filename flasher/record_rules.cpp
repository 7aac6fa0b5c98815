/*
 * Judges and patches a partition table record by its bytes. The functions do not call one another:
 * patching checks neither checksum nor layout, so those checks belong before it.
 */
#include "flasher/record_rules.h"

#include <algorithm>

namespace qz::flash {

bool record_checksum_accepted(const RecordBytes& record) {
    const ChecksumForm form = checksum_form(record);
    return form == ChecksumForm::status_neutral || form == ChecksumForm::plain_builder;
}

bool is_layout_v2_record(const RecordBytes& record) {
    const Partitions_info_t info = decode_partitions_info(record);
    return info.FirwareFormatVer == 2 &&
           std::all_of(info.Reserve.begin(), info.Reserve.end(), [](std::uint8_t b) { return b == 0xFF; });
}

void patch_partition_record(RecordBytes& record, std::uint32_t length, std::uint16_t crc) {
    Partitions_info_t info = decode_partitions_info(record);
    info.user_code1.crc = crc;
    info.user_code1.status = STATUS_USER_CODE_UPDATED;
    info.user_code1.size = length;
    info.user_code2.status = STATUS_EMPTY;
    // The checksum is computed from encoded bytes, so the new fields are encoded first, and the
    // record again once the checksum is set.
    record = encode_partitions_info(info);
    info.PartitionTableChecksum = status_neutral_checksum(record);
    record = encode_partitions_info(info);
}

}  // namespace qz::flash

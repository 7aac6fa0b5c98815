#include "flasher/read_table.h"

#include "common/description.h"
#include "common/description_json.h"
#include "common/partition_report.h"

namespace qz::flash {

// The same description, in the same words, as `qzkit inspect` gives for an image's record.
void print_partition_table(Console& out, const RecordBytes& record) {
    out.print("%s", describe::render_text(describe_partition_record(record)).c_str());
}

void print_partition_table_json(Console& out, const std::string& port, const RecordBytes& record) {
    const describe::Section s = describe_partition_record(record, "");
    out.print("%s\n", describe::dump_line(describe::description_json(port, "partition table record", record.size(), s)).c_str());
}

}  // namespace qz::flash

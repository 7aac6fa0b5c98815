// A board's log line: one line of JSON holding what the schema shipped in
// docs/ asks for, and the message kept from the board's console text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "flasher/board_record.h"

using namespace qz::flash;
using qz::Partition_t;
using nlohmann::json;

namespace {

// The parts of JSON Schema the log's schema uses: type, required,
// properties, additionalProperties, items, enum, pattern, oneOf, $ref.
// Returns the first place where `value` breaks `schema`; empty when none.
// Every field the schema names must be written, too.
std::string violation(const json& value, const json& schema, const json& root, const std::string& where) {
    // A reference such as "#/a/b" loses its "#" and becomes the JSON pointer "/a/b", looked up
    // from the root schema, which is why root is handed down through each call. Keywords beside a
    // $ref are not looked at.
    if (schema.contains("$ref"))
        return violation(value, root.at(json::json_pointer(schema["$ref"].get<std::string>().substr(1))), root, where);
    if (schema.contains("oneOf")) {
        // An empty result means the choice fits, so adding the comparison counts the fitting
        // choices. Exactly one has to fit: none and two are both violations, and the message gives
        // the number.
        int matches = 0;
        for (const json& choice : schema["oneOf"]) matches += violation(value, choice, root, where).empty();
        return matches == 1 ? "" : where + " matches " + std::to_string(matches) + " choices";
    }
    if (schema.contains("type")) {
        const std::string type = schema["type"];
        // Whole numbers satisfy "number" as well as "integer", while 1.5 satisfies "number" alone.
        // A type name outside this list ends in the last branch and is treated as null.
        const bool ok = type == "object"    ? value.is_object()
                        : type == "array"   ? value.is_array()
                        : type == "string"  ? value.is_string()
                        : type == "integer" ? value.is_number_integer()
                        : type == "number"  ? value.is_number()
                        : type == "boolean" ? value.is_boolean()
                                            : value.is_null();
        if (!ok) return where + " is not " + type + ": " + value.dump();
    }
    if (schema.contains("enum") && std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return where + " not in the enum";
    // Needs a string value, since get throws on another type; a schema with a pattern therefore
    // has to state its type, which is checked first. The search accepts a match anywhere in the
    // text unless the pattern is anchored.
    if (schema.contains("pattern") &&
        !std::regex_search(value.get<std::string>(), std::regex(schema["pattern"].get<std::string>())))
        return where + " does not match its pattern";
    for (const json& name : schema.value("required", json::array()))
        if (!value.contains(name)) return where + "." + name.get<std::string>() + " missing";
    if (schema.contains("properties")) {
        const bool closed = schema.value("additionalProperties", true) == false;
        for (const auto& [name, item] : value.items()) {
            if (schema["properties"].contains(name)) {
                // The path grows with each level, as in "line.slot.usb", so the text that comes
                // back names the exact field. The first violation found ends the walk.
                if (std::string v = violation(item, schema["properties"][name], root, where + "." + name); !v.empty())
                    return v;
            } else if (closed) {
                return where + "." + name + " not in the schema";
            }
        }
        if (!closed)
            for (const auto& [name, item] : schema["properties"].items())
                if (!value.contains(name)) return where + "." + name + " not written";
    }
    if (schema.contains("items"))
        for (std::size_t i = 0; i < value.size(); ++i)
            if (std::string v = violation(value[i], schema["items"], root, where + "[" + std::to_string(i) + "]");
                !v.empty())
                return v;
    return {};
}

// Builds one of two boards: with table true, a finished run that has a table read and a new
// user_code1 entry; with false, a failed --image run that lists partitions. Between them the
// optional fields are seen both filled and unset.
BoardRecord sample(bool table) {
    BoardRecord r;
    // Milliseconds since 1970. The last three digits, 123, become the fraction in the expected
    // time "2026-06-15T15:44:39.123Z".
    r.time = utc_timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1781538279123)));
    r.host = "line-3";
    r.port = "usb-serial:A50285BI";
    r.device = "/dev/ttyUSB2";
    r.usb = {"0403:6001", "A50285BI", "1-1.3"};
    r.status = table ? 0 : 15;
    r.meaning = "upgrade done";
    r.message = ">>> INFO: \xE5\x8D\x87 \"done\"";
    // The fifth value is the sum of the first four: 1.5 + 0.25 + 0.125 + 0.5 = 2.375. These are
    // exact in binary, so the total can be compared without a tolerance.
    r.seconds = {1.5, 0.25, 0.125, 0.5, 2.375};
    r.code_file = "C:\\\xff\\user.bin";  // not UTF-8: replaced, not refused
    r.code_size = 10000;
    r.code_crc = 0xBEEF;
    r.code_sha256 = std::string(64, 'a');
    r.agent_name = "placeholder_agent.bin";
    r.agent_placeholder = true;
    r.agent_crc = 0x7C91;
    if (table) {
        qz::Partitions_info_t info;
        // Just this entry is set; the others keep the defaults of Partitions_info_t, which is why
        // the test expects status 0xFF in the second entry. The record is stored encoded, so the
        // log line has to decode it again.
        info.user_code1 = {100, 0x4000, 4096, 0x1234, 0xF0};
        r.table_read = qz::encode_partitions_info(info);
        r.user_code1_written = Partition_t{100, 0x4000, 10000, 0xBEEF, 0xF0};
    } else {
        // An --image run cut in its voice partition.
        r.partitions = {{"user_code1", "skipped", 0, 0}, {"voice", "failed", 0, 1.25}};
    }
    r.version = "1.20";
    return r;
}

}  // namespace

TEST(BoardRecord, OneLineThatTheShippedSchemaTakes) {
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/docs/qzflash-log.schema.json");
    const json schema = json::parse(in);
    for (bool table : {true, false}) {
        const std::string line = board_log_line(sample(table));
        ASSERT_EQ(line.back(), '\n');
        // The first newline must also be the last character, so a newline inside a value has to be
        // escaped.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        const json j = json::parse(line);
        EXPECT_EQ(violation(j, schema, schema, "line"), "");
        EXPECT_EQ(j["time"], "2026-06-15T15:44:39.123Z");
        EXPECT_EQ(j["slot"]["usb"]["location"], "1-1.3");
        EXPECT_EQ(j["result"]["message"], ">>> INFO: \xE5\x8D\x87 \"done\"");
        // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, and stands where the
        // stray byte 0xFF was.
        EXPECT_EQ(j["user_code"]["file"], "C:\\\xEF\xBF\xBD\\user.bin");
        EXPECT_EQ(j["seconds"]["total"], 2.375);
        if (table) {
            EXPECT_EQ(j["partitions_read"][0]["address"], 0x4000);
            EXPECT_EQ(j["partitions_read"][1]["status"], 0xFF);
            EXPECT_EQ(j["user_code1_written"]["size"], 10000);
        } else {
            EXPECT_TRUE(j["partitions_read"].is_null());
            EXPECT_TRUE(j["user_code1_written"].is_null());
            EXPECT_EQ(j["partitions_written"][1]["action"], "failed");
            EXPECT_EQ(j["partitions_written"][1]["seconds"], 1.25);
        }
    }
}

TEST(BoardRecord, MessageIsTheFirstErrorElseTheLastLine) {
    // Each case gives the console pieces in order and the message expected. An error wins over a
    // later INFO line, a line may arrive in two pieces, and a closing piece of blanks does not
    // replace the text before it. Line ends are stripped, and no output gives an empty message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"\r\n>>> INFO: Device ready !!!", "\r\n>>> ERROR: device partition info checksum failed !!!",
          "\r\n>>> INFO: Some errors have occurred and the upgrade is over \r\n"},
         ">>> ERROR: device partition info checksum failed !!!"},
        {{"\r\nstart write data, progress: 0", "\rstart write data, progress: 100.00%", "\r\n>>> INFO: ",
          "\xE5\x8D\x87"},
         ">>> INFO: \xE5\x8D\x87"},
        {{"\r\n>>> INFO: Reset device success !\r\n", "  \r\n"}, ">>> INFO: Reset device success !"},
        {{}, ""},
    };
    for (const auto& [pieces, message] : cases) {
        // The tap stands between the writer and the real console: what is written to it goes on to
        // shown, and it picks out the message on the way.
        StringConsole shown;
        MessageTap tap(shown);
        std::string all;
        for (const std::string& piece : pieces) {
            tap.write(piece);
            all += piece;
        }
        EXPECT_EQ(shown.text(), all) << "passed on unchanged";
        EXPECT_EQ(tap.message(), message);
    }
}

// qzkit inspect run as a process on what our own writers make: round trips
// (what went in comes back in --json), each check failing on a file made to
// fail it, the flash picture, the command line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>

#include "../cmd_info/command_sheets.h"
#include "../id3_editor/prompt_fixture.h"
#include "../merge_tool/model_builder.h"
#include "common/crc16.h"
#include "common/description.h"
#include "common/partition_table.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qz::test::pattern_bytes;
using qz::test::read_bytes;
using qz::test::run_process;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// One JSON object per line of standard output.
std::vector<json> inspect_json(const std::vector<std::string>& files, const fs::path& cwd, int want_status = 0) {
    std::vector<std::string> args = {"inspect", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    auto r = run_qzkit(args, cwd);
    // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    // The output is included, as it names the check that changed the status.
    EXPECT_EQ(r.status, want_status) << r.out << r.err;
    std::vector<json> out;
    std::size_t at = 0;
    // Cuts the output at each newline. A last line without one is still parsed: the length then
    // runs to the end of the string, and the position is set to the end to stop the loop.
    while (at < r.out.size()) {
        const auto nl = r.out.find('\n', at);
        out.push_back(json::parse(r.out.substr(at, nl - at)));
        at = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    EXPECT_EQ(out.size(), files.size()) << r.out;
    return out;
}

// Runs in the file's own folder. With no output line, an empty object is returned instead of
// indexing an empty vector; the count mismatch has already been reported by then.
json inspect_one(const fs::path& file, int want_status = 0) {
    auto all = inspect_json({file.string()}, file.parent_path(), want_status);
    return all.empty() ? json::object() : all[0];
}

// Names of the failed checks anywhere in a description.
void collect_failed(const json& s, std::set<std::string>& out) {
    // Every level of a description must have both "checks" and "sections", even if empty, since a
    // const lookup of a missing key is not allowed. Names go into a set, so a check that fails in
    // two sections appears once.
    for (const auto& c : s["checks"])
        if (!c["ok"].get<bool>()) out.insert(c["name"].get<std::string>());
    for (const auto& sub : s["sections"]) collect_failed(sub, out);
}
std::set<std::string> failed(const json& j) {
    std::set<std::string> out;
    collect_failed(j, out);
    return out;
}

// Searches the top level only and returns a reference into the caller's description, which
// therefore has to outlive it and must not be reassigned while the reference is in use. The static
// empty object gives a missing section something valid to refer to.
const json& section(const json& j, const std::string& name) {
    for (const auto& s : j["sections"])
        if (s["name"] == name) return s;
    ADD_FAILURE() << "no section " << name << " in " << j.dump();
    static const json none = json::object();
    return none;
}

std::uint16_t crc(const Bytes& b) { return qz::crc16_xmodem(b.data(), b.size()); }

// ---- firmware images -------------------------------------------------------------

struct Partitions {
    // The five contents differ in length and pattern, so two partitions swapped in an image or a
    // report show up in size and CRC.
    Bytes user_code = pattern_bytes(5000, 1), asr = pattern_bytes(6000, 2), nn = pattern_bytes(9000, 3),
          voice = pattern_bytes(3000, 4), user_file = pattern_bytes(500, 5);
};

// Writes the inputs into the test's folder and builds the image there. The output name comes from
// the firmware name and version given below, so options that changed either would make the
// returned path wrong.
fs::path make_image(const TempDir& dir, const std::vector<std::string>& options, const Partitions& p = {}) {
    write_bytes(dir / "user.bin", p.user_code);
    write_bytes(dir / "asr.bin", p.asr);
    write_bytes(dir / "nn.bin", p.nn);
    write_bytes(dir / "voice.bin", p.voice);
    write_bytes(dir / "file.bin", p.user_file);
    std::vector<std::string> args = {"mf", "--user-code", "user.bin", "--asr-file", "asr.bin", "--nn-file", "nn.bin",
                                     "--voice-file", "voice.bin", "--user-file", "file.bin", "--firmware-name", "img",
                                     "--firmware-version", "1.2.3"};
    args.insert(args.end(), options.begin(), options.end());
    auto r = run_qzkit(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / "img_1.2.3.bin";
}

TEST(InspectImage, RoundTripGivesBackWhatWentIn) {
    struct Case {
        std::vector<std::string> options;
        std::string kind;
        std::vector<std::uint64_t> addresses;  // user_code1 [, user_code2], asr, dnn, voice, user_file
        std::string checksum_form;
    };
    // In these images each partition starts on the next 4 KiB boundary. In the first case user
    // code takes 5000 bytes from 0x4000 to 0x5388, so asr starts at 0x6000; 6000 bytes more end at
    // 0x7770, so dnn starts at 0x8000. In the second, the reserved 0x10000 moves asr to 0x14000
    // and the voice room of 0x2000 puts user_file at 0x1B000. The brand ID 4294967301 is 2^32 + 5,
    // so a reader that kept 32 bits would show 5.
    const Case cases[] = {
        {{"-f", "v2"}, "firmware image (layout v2)", {0x4000, 0x6000, 0x8000, 0xB000, 0xC000}, "status-neutral"},
        {{"-f", "v2", "--user-code-size", "0x10000", "--voice-size", "0x2000", "--board-name", "Board 7",
          "--hardware-version", "3.4.5", "--factory-id", "77", "--brand-id", "4294967301", "--chip-name", "QZ746X"},
         "firmware image (layout v2)", {0x4000, 0x14000, 0x16000, 0x19000, 0x1B000}, "status-neutral"},
        {{"-f", "v1", "--nvdata-size", "0x10000"}, "firmware image (layout v1)",
         {0xA000, 0xC000, 0xE000, 0x10000, 0x13000, 0x14000}, "plain"},
    };
    const Partitions p;
    const Bytes* contents[] = {&p.user_code, &p.asr, &p.nn, &p.voice, &p.user_file};
    for (const Case& c : cases) {
        TempDir dir;
        const json j = inspect_one(make_image(dir, c.options, p));
        const bool v1 = c.kind.find("v1") != std::string::npos;
        EXPECT_EQ(j["kind"], c.kind);
        EXPECT_TRUE(j["ok"].get<bool>()) << j.dump(1);
        const json& record = section(j, "partition table at " + std::string(v1 ? "0x00006000" : "0x00002000"));
        EXPECT_EQ(record["fields"]["SWName"], "img");
        EXPECT_EQ(record["fields"]["SWVersion"], "1.2.3");
        EXPECT_EQ(record["fields"]["checksum form"], c.checksum_form);
        // Looks up the value the case passed for an option, or takes the default the image maker
        // should have used, so one set of expectations serves all cases.
        const auto opt = [&](const std::string& name, const std::string& def) {
            for (std::size_t i = 0; i + 1 < c.options.size(); ++i)
                if (c.options[i] == name) return c.options[i + 1];
            return def;
        };
        EXPECT_EQ(record["fields"]["HWName"], opt("--board-name", "DEMO_Board"));
        EXPECT_EQ(record["fields"]["HWVersion"], opt("--hardware-version", "2.0.0"));
        EXPECT_EQ(record["fields"]["ChipName"], opt("--chip-name", "QZ742*"));
        // Compared as JSON text, so an ID wider than 32 bits needs no conversion that could
        // shorten it.
        EXPECT_EQ(record["fields"]["ManufacturerID"].dump(), opt("--factory-id", "100"));
        EXPECT_EQ(record["fields"]["ProductID"].dump(), opt("--brand-id", "100"));
        EXPECT_EQ(record["fields"]["ConsumerDataSize"].dump(), v1 ? "65536" : "32768");
        const json& rows = section(j, "partitions")["tables"]["partitions"];
        ASSERT_EQ(rows.size(), c.addresses.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Layout v1 lists user code twice, so rows 0 and 1 both map to content 0 and each
            // later row to the one before its own index: row 2 is asr, content 1.
            const Bytes& content = *contents[v1 ? (i == 0 ? 0 : i - 1) : i];
            EXPECT_EQ(rows[i]["address"], c.addresses[i]) << i;
            EXPECT_EQ(rows[i]["size"], content.size()) << i;
            EXPECT_EQ(rows[i]["crc"], crc(content)) << i;
            EXPECT_EQ(rows[i]["crc_computed"], crc(content)) << i;
        }
        if (v1) {
            EXPECT_EQ(failed(j), std::set<std::string>{});
        }

        // The record alone reads the same.
        const Bytes image = read_bytes(dir / "img_1.2.3.bin");
        // The record is 278 bytes long, checksum included; cut out by itself it has to give the
        // same fields and tables as inside the image.
        const std::size_t at = v1 ? 0x6000 : 0x2000;
        write_bytes(dir / "record.bin", Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at) + 278));
        const json alone = inspect_one(dir / "record.bin");
        EXPECT_EQ(alone["kind"], "partition table record");
        EXPECT_EQ(alone["fields"], record["fields"]);
        EXPECT_EQ(alone["tables"], record["tables"]);
    }
}

// The record of an image of layout v2 (at 0x2000), changed and checksummed again.
void patch_record(Bytes& image, std::size_t at, const std::function<void(qz::Partitions_info_t&)>& change) {
    // The sum is taken after encoding and stored low byte first in the last two of the 278 bytes.
    // Without a fresh checksum each changed record would also fail "checksum" and hide the one
    // check a case is about. The plain form is used even in a v2 image, where the reader accepts
    // it as well.
    auto info = qz::decode_partitions_info(std::span<const std::uint8_t, 278>(image.data() + at, 278));
    change(info);
    auto bytes = qz::encode_partitions_info(info);
    const std::uint16_t sum = qz::plain_checksum(bytes);
    bytes[276] = static_cast<std::uint8_t>(sum);
    bytes[277] = static_cast<std::uint8_t>(sum >> 8);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
}

// The failed checks are compared as a complete set, so a check that fires without cause breaks the
// test just as a silent one does.
TEST(InspectImage, EachCheckFailsOnAnImageMadeToFailIt) {
    struct Case {
        const char* name;
        const char* format;
        std::function<void(Bytes&)> damage;
        std::set<std::string> checks;
    };
    // Some damage trips more than one check. With asr moved to 0x5000 it starts inside user code,
    // which runs to 0x5388; its CRC is then taken over the wrong bytes, and what follows it is no
    // longer fill. In v1 a flipped byte in the record copy at 0x8000 breaks both the match with
    // the first copy and the copy's own checksum. Offset 0x4000 + 5000 + 7 is just past the user
    // code, so its CRC still holds and only the fill check fails.
    const Case cases[] = {
        {"flipped byte in a partition", "v2", [](Bytes& b) { b[0x4000 + 100] ^= 0x01; }, {"user_code1 crc"}},
        {"wrong record checksum", "v2", [](Bytes& b) { b[0x2000 + 276] ^= 0x01; }, {"checksum"}},
        {"overlapping entries", "v2",
         [](Bytes& b) { patch_record(b, 0x2000, [](auto& i) { i.asr_cmd_model.address = 0x5000; }); },
         {"overlap", "asr_cmd_model crc", "asr_cmd_model fill"}},
        {"fill byte not 0xFF", "v2", [](Bytes& b) { b[0x4000 + 5000 + 7] = 0; }, {"user_code1 fill"}},
        {"entry outside the image", "v2",
         [](Bytes& b) { patch_record(b, 0x2000, [](auto& i) { i.user_file.size = 100000; }); }, {"user_file in image"}},
        {"record area fill", "v2", [](Bytes& b) { b[0x2000 + 4096] = 0x00; }, {"record area fill at 0x00002000"}},
        {"record copies differ", "v1", [](Bytes& b) { b[0x8000 + 12] ^= 0x20; }, {"record copies", "checksum"}},
        {"user code copies differ", "v1", [](Bytes& b) { b[0xC000 + 10] ^= 0x20; }, {"user_code2 crc", "user code copies"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path image = make_image(dir, {"-f", c.format});
        // The damaged bytes go back over the same file, so a new image is built for every case.
        Bytes bytes = read_bytes(image);
        c.damage(bytes);
        write_bytes(image, bytes);
        const json j = inspect_one(image, 1);
        EXPECT_EQ(failed(j), c.checks) << c.name << "\n" << j.dump(1);
        EXPECT_FALSE(j["ok"].get<bool>());
        // The text form says what is wrong in a line of its own.
        auto text = run_qzkit({"inspect", image.string()});
        EXPECT_EQ(text.status, 1);
        // Takes the alphabetically first name of the expected set; the full set has been compared
        // through JSON above.
        EXPECT_NE(text.out.find("FAIL  " + *c.checks.begin()), std::string::npos) << c.name << text.out;
    }
}

TEST(InspectImage, DeviceFlashAfterTheFlasherPatchedItsRecord) {
    TempDir dir;
    Bytes flash = read_bytes(make_image(dir, {"-f", "v2"}));
    // Erased flash reads as 0xFF, so the image is extended with that value to the full 8 MiB; the
    // size helps tell a device flash from an image.
    flash.resize(8 * 1024 * 1024, 0xFF);
    // As the flasher leaves it: new user code, user_code1 0xFC, status-neutral sum.
    const Bytes code = pattern_bytes(7000, 9);
    // 7000 bytes from 0x4000 end at 0x5B58, still below asr at 0x6000. They cover the old 5000
    // bytes completely, so nothing of the former code is left in the fill.
    std::copy(code.begin(), code.end(), flash.begin() + 0x4000);
    auto info = qz::decode_partitions_info(std::span<const std::uint8_t, 278>(flash.data() + 0x2000, 278));
    info.user_code1.size = 7000;
    info.user_code1.crc = crc(code);
    info.user_code1.status = qz::STATUS_USER_CODE_UPDATED;
    auto bytes = qz::encode_partitions_info(info);
    // Computed once size, CRC and status are all in place; a field changed after this would no
    // longer match the sum.
    const std::uint16_t sum = qz::status_neutral_checksum(bytes);
    bytes[276] = static_cast<std::uint8_t>(sum);
    bytes[277] = static_cast<std::uint8_t>(sum >> 8);
    std::copy(bytes.begin(), bytes.end(), flash.begin() + 0x2000);
    // The NV area holds the device's own data.
    flash[0x7F8000 + 3] = 0x42;
    write_bytes(dir / "flash.bin", flash);

    const json j = inspect_one(dir / "flash.bin");
    EXPECT_EQ(j["kind"], "device flash");
    EXPECT_TRUE(j["ok"].get<bool>()) << j.dump(1);
    EXPECT_EQ(section(j, "partition table at 0x00002000")["fields"]["checksum form"], "status-neutral");
    EXPECT_EQ(section(j, "partition table at 0x00002000")["tables"]["entries"][0]["meaning"], "updated user code");
    // Only the one byte that differs from 0xFF counts as used. Data in this area is normal for a
    // device and must not fail a check, as the overall result above shows.
    EXPECT_EQ(section(j, "NV area")["fields"]["bytes in use"], 1);
}

TEST(InspectImage, PictureIsWellFormedSvgThatRendersAndShowsOverlapsInRed) {
    TempDir dir;
    const fs::path image = make_image(dir, {"-f", "v2", "--user-code-size", "0x10000"});
    auto r = run_qzkit({"in", image.string(), "--svg", "flash.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("map  |BT"), std::string::npos) << r.out;
    const std::string svg = qz::test::read_text(dir / "flash.svg");
    for (const char* name : {"bootloader", "partition table", "user_code1", "asr_cmd_model", "dnn_model", "voice",
                             "user_file", "NV area"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;
    EXPECT_EQ(svg.find("#e15759"), std::string::npos);  // no overlap, no red
    // The parser reports the root tag with its namespace in front, hence the test on how it ends.
    // Parsing proves the XML is well formed; the conversion that follows proves a renderer can
    // draw it.
    auto parsed = run_process("/usr/bin/python3",
                              {"-c", "import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                                     "assert r.tag.endswith('svg'), r.tag",
                               (dir / "flash.svg").string()});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    auto png = run_process("/usr/bin/rsvg-convert", {"-o", (dir / "flash.png").string(), (dir / "flash.svg").string()});
    ASSERT_EQ(png.status, 0) << png.err;
    // A PNG starts with a non-text byte followed by the letters "PNG", so the comparison begins at
    // index 1.
    const Bytes head = read_bytes(dir / "flash.png");
    ASSERT_GT(head.size(), 1000u);
    EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG");

    Bytes bytes = read_bytes(image);
    // Puts dnn_model 16 bytes into asr_cmd_model, a sure overlap. The checks then fail with status
    // 1, yet the picture still has to be written, since it is there to show such faults.
    patch_record(bytes, 0x2000, [](auto& i) { i.dnn_model.address = i.asr_cmd_model.address + 16; });
    write_bytes(image, bytes);
    r = run_qzkit({"in", image.string(), "--svg", "overlap.svg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(qz::test::read_text(dir / "overlap.svg").find("#e15759"), std::string::npos);
    EXPECT_NE(r.out.find('!'), std::string::npos) << r.out;
}

TEST(InspectImage, PictureAndTextGiveEachPartitionTheSameRoom) {
    // Layout v1: user_file's room runs to the NV area, in the table and in the picture.
    TempDir dir;
    const fs::path image = make_image(dir, {"-f", "v1"});
    const json j = inspect_one(image);
    const json& entries = section(j, "partition table at 0x00006000")["tables"]["entries"];
    const json& user_file = entries[5];
    ASSERT_EQ(user_file["name"], "user_file");
    const std::uint64_t room = user_file["room"];
    // From user_file at 0x14000 to the NV area at 0x7F8000 is 0x7E4000 bytes, though the content
    // is only 500.
    EXPECT_EQ(room, 0x7F8000u - 0x14000u);
    // Without this flag a map that lacks the region would pass, because the expectations inside
    // the loop would never run.
    bool found = false;
    for (const auto& region : j["map"]["regions"])
        if (region["name"] == "user_file") {
            EXPECT_EQ(region["size"], room);
            EXPECT_EQ(region["used"], 500);
            found = true;
        }
    EXPECT_TRUE(found);

    auto r = run_qzkit({"in", image.string(), "--svg", "flash.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = qz::test::read_text(dir / "flash.svg");
    // The expected text comes from the program's own size formatter, so a change of wording there
    // doesn't break the test while a different number does.
    EXPECT_NE(svg.find(qz::describe::size_text(room)), std::string::npos) << "the room as the space of user_file";
    // The NV area is not in an image; the partition table, too narrow for its
    // name in the zoomed strip, is named in a legend under it.
    EXPECT_NE(svg.find("not in this file"), std::string::npos);
    EXPECT_EQ(svg.find(">0 (0.0%)<"), std::string::npos);
    EXPECT_NE(svg.find("T partition table"), std::string::npos);
    // The text names the partitions section once, its table without a heading of its own.
    EXPECT_EQ(r.out.find("partitions:"), r.out.rfind("partitions:")) << r.out;
}

TEST(InspectImage, StartOfAFlashIsReportedAsSuch) {
    // The shipped sample: the first 20 KiB of a flash, its models far beyond.
    TempDir dir;
    // Works on a copy, and the folder takes the cut images made further down as well.
    fs::copy_file(fs::path(QZ_SOURCE_DIR) / "samples/flasher/device_flash.bin", dir / "flash.bin");
    const json j = inspect_one(dir / "flash.bin");
    EXPECT_EQ(j["kind"], "start of a device flash");
    EXPECT_TRUE(j["ok"].get<bool>()) << j.dump(1);
    const std::string note = j["fields"]["note"];
    EXPECT_NE(note.find("the first 20480 bytes of a flash of 8388608"), std::string::npos) << note;
    EXPECT_NE(note.find("asr_cmd_model, dnn_model, voice, user_file lie beyond its end"), std::string::npos) << note;

    // An image cut through a partition is no start of a flash: what it lacks
    // fails. Cut where a partition begins, it reads as the start of a flash.
    const fs::path image = make_image(dir, {"-f", "v2"});  // dnn_model 0x8000 + 9000, voice 0xB000
    Bytes bytes = read_bytes(image);
    // dnn_model covers 0x8000 to 0xA328, so a cut at 0xA000 goes through it and everything from
    // there on is reported. At 0xB000 + 100 the dnn_model is whole and voice is the first to fail.
    // At exactly 0xB000 no partition is split, so the same missing voice and user_file count as
    // lying beyond the end, which is no fault.
    struct Cut {
        std::size_t size;
        std::string kind;
        std::set<std::string> failed;
    } cuts[] = {
        {0xA000, "firmware image (layout v2)", {"dnn_model in image", "voice in image", "user_file in image"}},
        {0xB000 + 100, "firmware image (layout v2)", {"voice in image", "user_file in image"}},
        {0xB000, "start of a device flash", {}},
    };
    for (const Cut& c : cuts) {
        write_bytes(dir / "cut.bin", Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.size)));
        // The expected status follows from the case: 0 if no check is to fail, otherwise 1.
        const json cut = inspect_one(dir / "cut.bin", c.failed.empty() ? 0 : 1);
        EXPECT_EQ(cut["kind"], c.kind) << c.size;
        EXPECT_EQ(failed(cut), c.failed) << c.size;
    }
}

// ---- merge files, models, command files, prompts --------------------------------------

TEST(InspectMerge, RoundTripsThroughEachMerge) {
    TempDir dir;
    fs::create_directories(dir / "user");
    // The numbers in brackets become the IDs. They are written out of order, and one file is
    // empty, to show that entries are sorted by number (1, 7, 42) and that an empty file keeps its
    // entry with size 0. The merged file is named after its folder and put inside it.
    write_bytes(dir / "user" / "[42]big.dat", pattern_bytes(100, 1));
    write_bytes(dir / "user" / "[1]a.txt", pattern_bytes(10, 2));
    write_bytes(dir / "user" / "[7]empty", {});
    ASSERT_EQ(run_qzkit({"merge", "user-file", "-i", "user"}, dir.path()).status, 0);
    json j = inspect_one(dir / "user" / "user.bin");
    EXPECT_EQ(j["kind"], "indexed merge file");
    std::vector<std::pair<int, int>> entries;
    for (const auto& e : j["tables"]["entries"]) entries.emplace_back(e["id"], e["size"]);
    EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{1, 10}, {7, 0}, {42, 100}}));

    // Groups and files are created in reverse, so the order in the merged file can only come from
    // the bracketed numbers: y, with ID 1, comes before x, with ID 2.
    fs::create_directories(dir / "group" / "[2]b");
    fs::create_directories(dir / "group" / "[1]a");
    write_bytes(dir / "group" / "[1]a" / "[2]x", pattern_bytes(3, 1));
    write_bytes(dir / "group" / "[1]a" / "[1]y", pattern_bytes(5, 2));
    write_bytes(dir / "group" / "[2]b" / "[1]z", pattern_bytes(4, 3));
    ASSERT_EQ(run_qzkit({"merge", "group", "-i", "group"}, dir.path()).status, 0);
    j = inspect_one(dir / "group" / "group.bin");
    EXPECT_EQ(j["kind"], "group merge file");
    EXPECT_TRUE(j["ok"].get<bool>()) << j.dump(1);
    const json& g1 = section(j, "group 1")["tables"]["files"];
    ASSERT_EQ(g1.size(), 2u);
    EXPECT_EQ(g1[0]["id"], 1);
    EXPECT_EQ(g1[0]["offset"], 48);  // the worked layout of the group merge
    EXPECT_EQ(g1[0]["size"], 5);
    EXPECT_EQ(g1[1]["size"], 3);
    // Data is packed without gaps across groups: 48 + 5 + 3 = 56.
    EXPECT_EQ(section(j, "group 2")["tables"]["files"][0]["offset"], 56);

    // ASR models: cut before DNN_OUTP, with their prun_table record; the DNN
    // merge appends the smallest DNN_OUTP block to every model.
    fs::create_directories(dir / "asr");
    fs::create_directories(dir / "dnn");
    // The marker text comes back as the hex bytes 41 to 48 in the merged entry. The second model
    // is made without one and has to show "none". The two models carry blocks of 40 and 64 bytes;
    // the smaller is the one appended, hence the 40 expected as optimize data.
    write_bytes(dir / "asr" / "[1]m", qz::test::make_asr_model(qz::test::content_with_marker(300, 50, "ABCDEFGH"), pattern_bytes(40, 7)));
    write_bytes(dir / "asr" / "[2]m", qz::test::make_asr_model(pattern_bytes(200, 8), pattern_bytes(64, 8)));
    write_bytes(dir / "dnn" / "[1]n", pattern_bytes(100, 9));
    write_bytes(dir / "dnn" / "[2]n", pattern_bytes(120, 10));
    ASSERT_EQ(run_qzkit({"merge", "asr-file", "-i", "asr"}, dir.path()).status, 0);
    ASSERT_EQ(run_qzkit({"merge", "nn-file", "-i", "dnn", "-a", "asr"}, dir.path()).status, 0);
    // Three files in one run: the JSON lines have to come in the order of the arguments, as the
    // results are told apart by index alone.
    auto both = inspect_json({"asr/asr.bin", "dnn/dnn.bin", "asr/[1]m"}, dir.path());
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0]["kind"], "indexed merge file (ASR models)");
    EXPECT_EQ(both[0]["tables"]["entries"][0]["prun_table"], "41 42 43 44 45 46 47 48");
    EXPECT_EQ(both[0]["tables"]["entries"][1]["prun_table"], "none (0xFF)");
    EXPECT_EQ(both[1]["kind"], "indexed merge file (DNN models with optimize data)");
    EXPECT_EQ(both[1]["fields"]["optimize data"], 40);
    // The model's own 120 bytes, without the 40 appended to it.
    EXPECT_EQ(both[1]["tables"]["entries"][1]["model_size"], 120);
    EXPECT_EQ(both[2]["kind"], "ASR model");
    // The 300 bytes before the optimize block; that block is not counted as content.
    EXPECT_EQ(both[2]["fields"]["content"], 300);
}

TEST(InspectMerge, EachCheckFailsOnAFileMadeToFailIt) {
    TempDir dir;
    fs::create_directories(dir / "u");
    write_bytes(dir / "u" / "[1]a", pattern_bytes(10, 1));
    write_bytes(dir / "u" / "[2]b", pattern_bytes(20, 2));
    ASSERT_EQ(run_qzkit({"merge", "user-file", "-i", "u"}, dir.path()).status, 0);
    fs::create_directories(dir / "g" / "[1]a");
    write_bytes(dir / "g" / "[1]a" / "[1]x", pattern_bytes(5, 1));
    write_bytes(dir / "g" / "[1]a" / "[2]y", pattern_bytes(5, 2));
    ASSERT_EQ(run_qzkit({"merge", "group", "-i", "g"}, dir.path()).status, 0);
    // Both merged files are read once, and the damage is done in memory, so the merges need not
    // run again for each case.
    const Bytes indexed = read_bytes(dir / "u" / "u.bin");
    const Bytes group = read_bytes(dir / "g" / "g.bin");

    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(Bytes&)> damage;
        std::set<std::string> checks;
    };
    // Byte 12 holds the second entry's ID and byte 14 its offset. When that offset grows by 16 the
    // file grows by 16 too, so the block still fits and only the offset rule fails. Setting the ID
    // to 0 puts it after ID 1 and breaks the order. Byte 44 lies in the gap between the two
    // blocks, where only 0xFF belongs.
    const Case cases[] = {
        {"second block moved", indexed, [](Bytes& b) { b[14] += 16; b.resize(b.size() + 16, 0xFF); }, {"offset rule"}},
        {"ids out of order", indexed, [](Bytes& b) { b[12] = 0; }, {"ids ascending"}},
        {"block beyond the end", indexed, [](Bytes& b) { b.resize(b.size() - 1); }, {"blocks in file"}},
        {"fill not 0xFF", indexed, [](Bytes& b) { b[44] = 0; }, {"fill"}},
        {"group data not packed", group, [](Bytes& b) { b[10 + 2] += 1; }, {"data packed"}},
        {"group file cut short", group, [](Bytes& b) { b.pop_back(); }, {"files in file", "end"}},
    };
    for (const Case& c : cases) {
        // A copy per case, so damage doesn't carry over into the next one.
        Bytes b = c.bytes;
        c.damage(b);
        write_bytes(dir / "damaged.bin", b);
        const json j = inspect_one(dir / "damaged.bin", 1);
        EXPECT_EQ(failed(j), c.checks) << c.name << "\n" << j.dump(1);
    }
}

TEST(InspectCmdInfo, RoundTripInEveryFormatVersion) {
    for (int version : {1, 2, 3}) {
        TempDir dir;
        const auto h = qz::test::headers(version);
        // The voice columns are numbered from 1 in format 1 and from 0 in the later formats; the
        // header text has to match the sheet's version.
        const std::string voice = version == 1 ? "播报音1ID" : "播报音0ID";
        // The rows are in ID order 10, 2, 1, the reverse of what the file should hold. They also
        // cover a word with two voices, "5+6", and one marked as a wake-up word.
        std::vector<qz::test::Row> rows = {
            qz::test::command(h, {{"命令词", "打开空调"}, {"命令词ID", 10}, {"命令词语义ID", "0x101"}, {"置信度", 35}, {voice, 110}}),
            qz::test::command(h, {{"命令词", "关灯"}, {"命令词ID", 2}, {"命令词语义ID", "0x20"}, {"置信度", 50}, {voice, "5+6"}}),
            qz::test::command(h, {{"命令词", "小智"}, {"命令词ID", 1}, {"命令词语义ID", "0x7"}, {"置信度", 45},
                                  {"唤醒词", "YES"}, {voice, 101}}),
        };
        // The names carry data: the text in braces becomes the identifier "RT", and the sheet name
        // "<3>" becomes model 3.
        qz::test::write_xls(dir / "[1]cmd{RT}.xls", {qz::test::sheet("<3>", version, rows)});
        auto r = run_qzkit({"ci", "-V", std::to_string(version), "-i", "[1]cmd{RT}.xls"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const json j = inspect_one(dir / "[1]cmd{RT}.xls.bin");
        EXPECT_EQ(j["kind"], "command-information file (format " + std::to_string(version) + ")");
        EXPECT_TRUE(j["ok"].get<bool>()) << j.dump(1);
        EXPECT_EQ(j["fields"]["identifier"], "RT");
        const json& commands = section(j, "model 3")["tables"]["commands"];
        ASSERT_EQ(commands.size(), 3u);
        // In ID order, whatever the row order was.
        const std::tuple<int, std::string, int, int, std::string, std::string> want[] = {
            {1, "小智", 45, 7, "101", "wakeup"}, {2, "关灯", 50, 0x20, "5+6", "-"}, {10, "打开空调", 35, 0x101, "110", "-"}};
        // Semantic IDs are entered as hex text and come back as numbers: "0x101" as 257.
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& [id, word, score, semantic, voices, flags] = want[k];
            EXPECT_EQ(commands[k]["ID"], id) << version;
            EXPECT_EQ(commands[k]["word"], word) << version;
            EXPECT_EQ(commands[k]["score"], score) << version;
            EXPECT_EQ(commands[k]["semantic_id"], semantic) << version;
            EXPECT_EQ(commands[k]["voices"], voices) << version;
            EXPECT_EQ(commands[k]["flags"], flags) << version;
        }

        // A changed byte is caught by the checksum.
        Bytes b = read_bytes(dir / "[1]cmd{RT}.xls.bin");
        // Flips a bit near the end of the file, where no table offset is touched, so the checksum
        // is the only check to fail.
        b[b.size() - 6] ^= 0x40;
        write_bytes(dir / "damaged.bin", b);
        EXPECT_EQ(failed(inspect_one(dir / "damaged.bin", 1)), std::set<std::string>{"checksum"}) << version;
        // A table offset that no longer follows the layout.
        b = read_bytes(dir / "[1]cmd{RT}.xls.bin");
        // The table's position is itself read from the file, from byte 20 in format 1 and byte 26
        // in the later ones, and the offset to change lies 8 or 6 bytes into it. The checksum is
        // not computed again, which is why it fails along with the offsets.
        const std::size_t head = b[version == 1 ? 20 : 26];
        b[head + (version == 1 ? 8 : 6)] += 1;
        write_bytes(dir / "damaged.bin", b);
        EXPECT_EQ(failed(inspect_one(dir / "damaged.bin", 1)), (std::set<std::string>{"table offsets", "checksum"})) << version;
    }
}

TEST(InspectPrompt, TaggedPromptRoundTripsAndAnEditedOneShowsStale) {
    TempDir dir;
    write_bytes(dir / "[1]p.mp3", qz::test::prompt_bytes(12345));
    ASSERT_EQ(run_qzkit({"ie", "-i", "[1]p.mp3"}, dir.path()).status, 0);
    json j = inspect_one(dir / "[1]p.mp3");
    EXPECT_EQ(j["kind"], "MP3 voice prompt");
    EXPECT_EQ(j["fields"]["tag"], "ours (PRIV owned by QZ)");
    // The count stored in the tag and the one measured from the audio are reported separately;
    // they agree only while the audio is as it was when tagged.
    EXPECT_EQ(j["fields"]["samples"], 12345);
    EXPECT_EQ(j["fields"]["samples measured"], 12345);
    EXPECT_EQ(j["fields"]["total"], fs::file_size(dir / "[1]p.mp3"));

    // Edited after tagging: more audio appended.
    Bytes b = read_bytes(dir / "[1]p.mp3");
    // Another 4000 samples go on the end while the tag keeps its old numbers, so both the byte
    // total and the count of 12345 are out of date.
    const Bytes& more = qz::test::prompt_bytes(4000);
    b.insert(b.end(), more.begin(), more.end());
    write_bytes(dir / "edited.mp3", b);
    j = inspect_one(dir / "edited.mp3", 1);
    EXPECT_EQ(failed(j), (std::set<std::string>{"total", "samples"}));

    // Never tagged: the device can't use it.
    write_bytes(dir / "raw.mp3", qz::test::prompt_bytes(12345));
    // An untagged prompt fails just the missing tag; there are no stored numbers to compare, so
    // "total" and "samples" don't appear.
    EXPECT_EQ(failed(inspect_one(dir / "raw.mp3", 1)), std::set<std::string>{"device tag"});
}

// ---- the command line -------------------------------------------------------------

TEST(InspectCommand, StatusesVersionAndUnknownFiles) {
    // The exit statuses have separate meanings: 0 when everything holds, 1 when a file was read
    // but failed a check or wasn't recognised, 2 when the command line is wrong or a file can't be
    // read.
    TempDir dir;
    EXPECT_EQ(run_qzkit({"in", "-v"}).out, "qzkit inspect 1.0\n");
    EXPECT_EQ(run_qzkit({"inspect", "--version"}).out, "qzkit inspect 1.0\n");
    auto help = run_qzkit({"inspect", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--svg"), std::string::npos);
    EXPECT_NE(run_qzkit({"-h"}).out.find("inspect"), std::string::npos);

    EXPECT_EQ(run_qzkit({"inspect"}, dir.path()).status, 2);
    auto missing = run_qzkit({"inspect", "missing.bin"}, dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("missing.bin"), std::string::npos);
    EXPECT_EQ(run_qzkit({"inspect", "--bogus", "x"}, dir.path()).status, 2);

    // Five bytes that fit none of the known formats. The report still gives the size and the bytes
    // in hex, so the user can see what the file holds.
    write_bytes(dir / "noise.bin", Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
    write_bytes(dir / "empty.bin", {});
    auto r = run_qzkit({"inspect", "noise.bin", "empty.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("noise.bin: unknown, 5 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("01 02 03 04 05"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL  recognised"), std::string::npos) << r.out;

    // --svg with no image among the files: no picture, status 1.
    r = run_qzkit({"inspect", "noise.bin", "--svg", "x.svg"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.svg"), std::string::npos);
    // The run is refused a picture by name on standard error and must not leave an empty or
    // partial file.
    EXPECT_FALSE(fs::exists(dir / "x.svg"));
}

TEST(InspectCommand, TheShippedSamplesAreRecognised) {
    TempDir dir;
    const fs::path samples = fs::path(QZ_SOURCE_DIR) / "samples";
    // The merges write their results into the input folders, so they run on a copy and leave the
    // source tree unchanged.
    fs::copy(samples / "merge", dir / "merge", fs::copy_options::recursive);
    for (const char* kind : {"asr-file", "user-file"}) {
        // The folder names differ from the subcommand names, and the output is named after the
        // folder: merging "user-file" on user_file gives user_file/user_file.bin.
        const std::string sub = std::string(kind) == "asr-file" ? "asr" : "user_file";
        ASSERT_EQ(run_qzkit({"merge", kind, "-i", "merge/" + sub}, dir.path()).status, 0);
    }
    ASSERT_EQ(run_qzkit({"merge", "nn-file", "-i", "merge/dnn", "-a", "merge/asr"}, dir.path()).status, 0);
    ASSERT_EQ(run_qzkit({"merge", "group", "-i", "merge/group"}, dir.path()).status, 0);
    // Status 1 is expected for the whole run because of the workbook alone; one unrecognised file
    // must not keep the other five from being described.
    const auto all = inspect_json({"merge/asr/asr.bin", "merge/dnn/dnn.bin", "merge/user_file/user_file.bin",
                                   "merge/group/group.bin", "merge/asr/[1]wakeup.bin",
                                   (samples / "cmd_info" / "[1]客厅命令词{DEMO}.xls").string()},
                                  dir.path(), 1);
    ASSERT_EQ(all.size(), 6u);
    const char* kinds[] = {"indexed merge file (ASR models)", "indexed merge file (DNN models with optimize data)",
                           "indexed merge file", "group merge file", "ASR model", "unknown"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(all[i]["kind"], kinds[i]) << i;
        EXPECT_EQ(all[i]["ok"].get<bool>(), i < 5) << i;  // a workbook is not something qzkit writes
    }
}

}  // namespace

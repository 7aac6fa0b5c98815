// docs/protocol.md against the frame codec: every frame example in its table
// decodes to the fields the table states and encodes back to the same bytes,
// and every line in its table of received bytes gives the frames it states.
// The receiver's rules live in the code; the page may only quote them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flasher/frame.h"
#include "sim_link.h"

using namespace qz::flash;
using qz::test::ScriptedChannel;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string read_page() {
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/docs/protocol.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "A5 0F 00" -> bytes; "–" (no payload) -> none.
Bytes hex_bytes(const std::string& text) {
    Bytes out;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (word == "–") continue;
        out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

std::string trim_ticks(std::string cell) {
    const auto first = cell.find_first_not_of(" `");
    const auto last = cell.find_last_not_of(" `");
    return first == std::string::npos ? std::string() : cell.substr(first, last - first + 1);
}

// The rows of the table whose header line is `header`: each row's cells.
std::vector<std::vector<std::string>> table_rows(const std::string& page, const std::string& header) {
    std::vector<std::vector<std::string>> rows;
    const auto at = page.find(header);
    if (at == std::string::npos) return rows;
    std::istringstream lines(page.substr(at));
    std::string line;
    std::getline(lines, line);  // the header
    std::getline(lines, line);  // |---|
    while (std::getline(lines, line) && line.starts_with("|")) {
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::string hex_byte(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

}  // namespace

TEST(ProtocolPage, FrameExamplesDecodeToTheirFields) {
    const auto rows = table_rows(read_page(), "| Bytes on the wire | type | cmd | flag | payload | What |");
    ASSERT_GE(rows.size(), 5u) << "the frame examples table of docs/protocol.md is missing";
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 6u);
        SCOPED_TRACE(row[5]);
        const Bytes wire = hex_bytes(trim_ticks(row[0]));
        ScriptedChannel ch;
        ch.script.push_back(wire);
        Received f = frame_receive(ch, 100);
        ASSERT_TRUE(f) << "no frame in " << row[0];
        EXPECT_EQ(hex_byte(f->type), trim_ticks(row[1]));
        EXPECT_EQ(hex_byte(f->cmd), trim_ticks(row[2]));
        EXPECT_EQ(hex_byte(f->flag), trim_ticks(row[3]));
        const Bytes payload = hex_bytes(trim_ticks(row[4]));
        EXPECT_EQ(Bytes(f->payload.begin(), f->payload.end()), payload);
        EXPECT_EQ(frame_encode(frame_build(f->type, f->cmd, f->flag, payload.data(),
                                           static_cast<std::uint16_t>(payload.size()))),
                  wire);
    }
}

TEST(ProtocolPage, ReceivedLinesGiveTheFramesShown) {
    const auto rows = table_rows(read_page(), "| Bytes the host reads | Frames received |");
    ASSERT_GE(rows.size(), 5u) << "the table of received bytes in docs/protocol.md is missing";
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 2u);
        SCOPED_TRACE(row[1]);
        ScriptedChannel ch;
        ch.script.push_back(hex_bytes(trim_ticks(row[0])));
        std::string received;
        while (Received f = frame_receive(ch, 100)) received += (received.empty() ? "" : ", ") + hex_byte(f->cmd);
        // "A1, 83 (why)" -> "A1, 83"; "none (why)" -> "".
        std::string expected = trim_ticks(row[1].substr(0, row[1].find('(')));
        if (expected == "none") expected.clear();
        EXPECT_EQ(received, expected);
    }
}

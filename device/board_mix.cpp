/*
 * Turns a text of weighted board kinds into a list, draws kinds from it in a sequence fixed by the
 * seed, and sets device and line options to match a drawn kind. parse_board_mix() refuses unknown
 * or repeated kinds and a total of 0, and BoardDraw relies on that total when it takes a
 * remainder. apply_board_kind() changes the options in place, so a second call on the same options
 * adds to the first.
 */
#include "device/board_mix.h"

#include <stdexcept>

namespace qz::device {

namespace {

constexpr std::pair<BoardKind, const char*> kNames[] = {
    {BoardKind::clean, "clean"},         {BoardKind::corrupt, "corrupt"},   {BoardKind::drop, "drop"},
    {BoardKind::reset_noise, "reset-noise"}, {BoardKind::latency, "latency"}, {BoardKind::bad_table, "bad-table"},
    {BoardKind::babbling, "babbling"},   {BoardKind::late_babbling, "late-babbling"},
    {BoardKind::silent, "silent"},
};

constexpr std::uint64_t kMixStream = 0x94D049BB133111EBull;
// A kind can be named once, so nine kinds at this limit sum to 9,000,000, well inside an unsigned.
constexpr unsigned kMaxWeight = 1'000'000;

BoardKind kind_named(const std::string& name) {
    for (const auto& [kind, text] : kNames)
        if (name == text) return kind;
    std::string known;
    for (const auto& [kind, text] : kNames) known += std::string(known.empty() ? "" : ", ") + text;
    throw std::invalid_argument("unknown board kind '" + name + "' (kinds: " + known + ")");
}

unsigned weight_of(const std::string& text, const std::string& part) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoul takes a minus sign and wraps the value, and it stops at the first odd character: "5x"
    // gives 5 with 1 of 2 characters used. Both are tested here.
    if (used == 0 || used != text.size() || text[0] == '-' || v > kMaxWeight)
        throw std::invalid_argument("'" + part + "': the weight is a whole number from 0 to 1000000");
    return static_cast<unsigned>(v);
}

}  // namespace

const char* board_kind_name(BoardKind kind) {
    for (const auto& [k, text] : kNames)
        if (k == kind) return text;
    return "?";
}

BoardMix parse_board_mix(const std::string& text) {
    BoardMix mix;
    unsigned total = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t colon = part.find(':');
        // An empty part, as after the comma in "clean,", is refused here as an unknown kind.
        const BoardKind kind = kind_named(part.substr(0, colon));
        const unsigned weight = colon == std::string::npos ? 1 : weight_of(part.substr(colon + 1), part);
        for (const auto& [k, w] : mix)
            if (k == kind) throw std::invalid_argument("'" + part + "': the kind is named twice");
        mix.emplace_back(kind, weight);
        total += weight;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (total == 0) throw std::invalid_argument("'" + text + "': every weight is 0");
    return mix;
}

BoardDraw::BoardDraw(BoardMix mix, std::uint64_t seed) : mix_(std::move(mix)), random_(seed ^ kMixStream) {
    for (const auto& [kind, weight] : mix_) total_ += weight;
}

BoardKind BoardDraw::next() {
    unsigned pick = static_cast<unsigned>(random_() % total_);
    for (const auto& [kind, weight] : mix_) {
        // With clean:90,corrupt:3,babbling:1 the total is 94: a pick of 91 passes clean, becomes 1
        // and lands in corrupt. A weight of 0 is never drawn, as no pick is below it.
        if (pick < weight) return kind;
        pick -= weight;
    }
    return mix_.back().first;
}

void apply_board_kind(BoardKind kind, unsigned board, DeviceOptions& device, ServeOptions& serve) {
    // Seed 1 gives boards 1 and 2 the seeds 1000004 and 1000005.
    serve.line.seed = serve.line.seed * 1'000'003u + board;
    auto answer_nothing = [&] {
        // Device::handle() lets DATA past this set, but with REFRESH ignored no transfer starts,
        // so DATA gets no answer either.
        for (unsigned code = 0; code < 256; ++code) device.ignore.insert(static_cast<std::uint8_t>(code));
    };
    switch (kind) {
        case BoardKind::clean: break;
        case BoardKind::corrupt: serve.line.corrupt = 1e-4; break;
        case BoardKind::drop: serve.line.drop = 1e-4; break;
        case BoardKind::reset_noise:
            serve.line.noise_at_reset = 256;
            serve.noise_false_header = true;
            break;
        case BoardKind::latency:
            serve.line.latency_us = 16'000;
            serve.line.jitter_us = 4'000;
            break;
        case BoardKind::bad_table: device.bad_table_checksum = true; break;
        case BoardKind::babbling:
            answer_nothing();
            serve.babble = true;
            break;
        case BoardKind::late_babbling: serve.babble_after_ready = true; break;
        case BoardKind::silent: answer_nothing(); break;
    }
}

}  // namespace qz::device

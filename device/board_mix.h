#pragma once
// Boards of several kinds for qzdevice --devices, as a production line gets
// them: most of them sound, some on a noisy line or with a faulty table, some
// that babble (bytes that never form a frame) and some that never answer.
// Each board's kind is drawn from weighted kinds, reproducibly from a seed.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "device/device.h"
#include "device/serve.h"

namespace qz::device {

enum class BoardKind {
    clean,        // the options as given
    corrupt,      // each byte garbled with chance 1e-4, each direction
    drop,         // each byte lost with chance 1e-4, each direction
    reset_noise,  // 256 noise bytes at reset ending in a false frame header, glitches at speed changes
    latency,      // an adapter holding bytes 16 ms, late by up to 4 ms more
    bad_table,    // its partition table fails its checksum
    babbling,     // sends bytes that never form a frame, answers nothing
    late_babbling,  // answers the handshake and its ready check, then babbles and answers nothing
    silent,       // answers nothing
};

const char* board_kind_name(BoardKind kind);

// Kinds with their weights, in the order given.
using BoardMix = std::vector<std::pair<BoardKind, unsigned>>;

// "clean:90,corrupt:3,babbling:1" (a kind without ":W" weighs 1); throws
// std::invalid_argument naming the part that is wrong.
BoardMix parse_board_mix(const std::string& text);

// The kinds of boards one after another, the same for the same seed.
class BoardDraw {
public:
    BoardDraw(BoardMix mix, std::uint64_t seed);
    BoardKind next();

private:
    BoardMix mix_;
    unsigned total_ = 0;
    std::mt19937_64 random_;
};

// Makes `device` and `serve` those of a board of this kind; `board` (from 1)
// gives its line faults a seed of their own.
void apply_board_kind(BoardKind kind, unsigned board, DeviceOptions& device, ServeOptions& serve);

}  // namespace qz::device

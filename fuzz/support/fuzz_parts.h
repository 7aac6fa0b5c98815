#pragma once
// Splits a fuzz input into parts at a separator, and an output sink that
// stops a run whose output grows past a limit.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/output_sink.h"

namespace qz::fuzz {

// The parts of `input` between occurrences of `separator` (at least one part).
inline std::vector<std::span<const std::uint8_t>> split_parts(std::span<const std::uint8_t> input,
                                                             std::string_view separator) {
    std::vector<std::span<const std::uint8_t>> parts;
    for (;;) {
        const auto at = std::search(input.begin(), input.end(), separator.begin(), separator.end(),
                                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        const std::size_t n = static_cast<std::size_t>(at - input.begin());
        parts.push_back(input.first(n));
        if (at == input.end()) return parts;
        input = input.subspan(n + separator.size());
    }
}

// Thrown by CappedOutput: the run wrote more than the fuzz target allows.
struct OutputTooLarge {};

// Memory output that throws OutputTooLarge past `limit` bytes, so that sizes
// taken from the input (a partition of 1 GiB of fill) don't exhaust memory.
class CappedOutput final : public OutputSink {
public:
    explicit CappedOutput(std::uint64_t limit) : limit_(limit) {}
    using OutputSink::write;
    void write(std::span<const std::uint8_t> data) override {
        grow(data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void fill(std::uint8_t byte, std::uint64_t count) override {
        grow(count);
        bytes.insert(bytes.end(), static_cast<std::size_t>(count), byte);
    }
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (offset > bytes.size() || data.size() > bytes.size() - offset) __builtin_trap();  // past the end
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::uint64_t size() const override { return bytes.size(); }

    std::vector<std::uint8_t> bytes;

private:
    void grow(std::uint64_t n) {
        if (n > limit_ - std::min<std::uint64_t>(limit_, bytes.size())) throw OutputTooLarge{};
    }
    std::uint64_t limit_;
};

}  // namespace qz::fuzz

// Writes seed inputs for upgrade_fuzz: whole upgrades against the simulated
// device, recorded as the scripts that upgrade_script.h plays back (each
// frame the device sent as a frame step, each read that found nothing as a
// silent step). Usage: make_upgrade_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/frame_stream.h"
#include "flasher/agent.h"
#include "flasher/console.h"
#include "flasher/upgrade.h"
#include "fuzz/flasher/upgrade_script.h"
#include "tests/support/sample_flash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands between upgrade_run and the simulated device: written bytes go to the device at once, its
// answers wait to be read, and the same traffic is noted as steps for ScriptedDevice. Its clock
// advances as ScriptedDevice's does, so time budgets run alike in recording and playback.
class Recorder : public qz::flash::SerialLink {
public:
    explicit Recorder(qz::device::Device& device) : device_(device) {}
    // Steps only; main puts the options byte in front of them.
    Bytes script;

    int open(std::uint32_t) override {
        open_ = true;
        return 0;
    }
    void close() override { open_ = false; }
    void pause(unsigned ms) override { clock_ += ms; }
    bool is_open() const override { return open_; }
    std::uint64_t now_ms() override { return clock_; }

protected:
    qz::flash::IoResult write_bytes(const std::uint8_t* data, std::size_t size) override {
        // A write may end inside a frame, so stream_ keeps the bytes until next() can give a whole
        // one; one write may thus bring no answer or several.
        stream_.feed({data, size});
        while (auto f = stream_.next()) {
            const Bytes out = device_.handle(*f).bytes;
            // Noting the answer here keeps the script in reading order, because a silent step is
            // added only once pending_ has been read empty.
            record_frames(out);
            pending_.insert(pending_.end(), out.begin(), out.end());
        }
        return qz::flash::IoResult::written();
    }
    qz::flash::IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override {
        if (pending_.empty()) {
            // One silent step per silent read, merged while they follow each other.
            if (!script.empty() && silent_at_ == script.size() - 1 && (script.back() >> 2) < 63)
                script.back() = static_cast<std::uint8_t>(script.back() + 4);
            else {
                // 3 is kind 3 with argument 0, one silent read. Each further one adds 4 (3, 7, 11)
                // up to 255, which is 64 reads; another 4 would wrap the byte, so a new step
                // starts.
                script.push_back(3);
                silent_at_ = script.size() - 1;
            }
            clock_ += 10;
            return qz::flash::IoResult::data(0);
        }
        // One read may span several frames here, while playback stops at the end of each step.
        const std::size_t n = std::min(size, pending_.size());
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        clock_ += 1;
        return qz::flash::IoResult::data(n);
    }

private:
    // The device's answer, frame by frame (its frames are always whole).
    void record_frames(const Bytes& out) {
        for (std::size_t at = 0; at + qz::flash::FRAME_OVERHEAD <= out.size();) {
            const std::size_t length = out[at + 2] | out[at + 3] << 8;
            // Kind 2, with the length's high byte as argument: a payload of 300 bytes gives 2 | 1
            // << 2 = 6 here and 44 as the low byte below.
            script.push_back(static_cast<std::uint8_t>(2 | (length >> 8) << 2));
            script.insert(script.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          out.begin() + static_cast<std::ptrdiff_t>(at + 7));
            script.push_back(static_cast<std::uint8_t>(length));
            // Only the payload is copied; frame_bytes makes the magic, CRC and end byte again on
            // playback.
            script.insert(script.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 7),
                          out.begin() + static_cast<std::ptrdiff_t>(at + 7 + length));
            at += qz::flash::FRAME_OVERHEAD + length;
        }
    }

    qz::device::Device& device_;
    qz::device::FrameStream stream_;
    Bytes pending_;
    // Index of the last silent step. Comparing it with the script's end keeps a payload byte from
    // being taken for a silent step and changed. The starting value equals size() - 1 of an empty
    // script, hence the test for empty before it.
    std::size_t silent_at_ = static_cast<std::size_t>(-1);
    bool open_ = false;
    std::uint64_t clock_ = 0;
};

class NullConsole final : public qz::flash::Console {
public:
    void write(std::string_view) override {}
};

// The options byte is used twice, for the recorded run and as the seed's first byte; the device
// settings shape the recording alone.
struct Scenario {
    const char* name;
    std::uint8_t options;
    qz::device::DeviceOptions device;
    Bytes flash;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_upgrade_corpus DIR\n");
        return 64;
    }
    // Must stay the same bytes as in upgrade_fuzz, like the agent's size and the wait below, so
    // that playback repeats the upgrade recorded here.
    Bytes code(qz::fuzz::FUZZ_CODE_SIZE);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const Bytes erased(0x50000, 0xFF);
    qz::device::DeviceOptions big, odd, bad_checksum, short_reply, verify_fails;
    big.big_requests = true;
    odd.odd_pieces = true;
    bad_checksum.bad_table_checksum = true;
    short_reply.short_table_reply = true;
    verify_fails.fail_verify = qz::device::VerifyFault::user;
    // OPTION_SILENT_END changes nothing while recording, where an idle device is just silent; it
    // takes effect when the seed is played back.
    const Scenario scenarios[] = {
        {"upgrade", 0, {}, qz::test::sample_flash()},
        {"read_table", qz::fuzz::OPTION_READ_TABLE, {}, qz::test::sample_flash()},
        {"table_from_erased", qz::fuzz::OPTION_TABLE_FROM, {}, erased},
        {"station_slot", qz::fuzz::OPTION_QUIET_FIRST, {}, qz::test::sample_flash()},
        {"odd_pieces", 0, odd, qz::test::sample_flash()},
        {"big_requests", 0, big, qz::test::sample_flash()},
        {"bad_table_checksum", qz::fuzz::OPTION_SILENT_END, bad_checksum, qz::test::sample_flash()},
        {"short_table_reply", 0, short_reply, qz::test::sample_flash()},
        {"user_code_not_verified", 0, verify_fails, qz::test::sample_flash()},
    };
    for (const Scenario& s : scenarios) {
        qz::device::Device device(s.flash, s.device);
        Recorder link(device);
        NullConsole console;
        qz::flash::UpgradeConfig config;
        config.port_name = "seed";
        config.code = code;
        config.agent = qz::flash::upgrade_agent().first(qz::fuzz::FUZZ_AGENT_SIZE);
        config.wait_seconds = 1.0;
        config.read_table = s.options & qz::fuzz::OPTION_READ_TABLE;
        config.quiet_line_first = s.options & qz::fuzz::OPTION_QUIET_FIRST;
        if (s.options & qz::fuzz::OPTION_TABLE_FROM)
            config.table_from = qz::encode_partitions_info(qz::test::sample_record());
        // The status is only printed: an upgrade that fails is written as a seed too.
        const int status = qz::flash::upgrade_run(link, console, config);
        Bytes input = {s.options};
        input.insert(input.end(), link.script.begin(), link.script.end());
        const std::filesystem::path path = std::filesystem::path(argv[1]) / s.name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the next scenario. DIR must already exist, since opening a file does not create
        // it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                     static_cast<std::streamsize>(input.size()));
        std::printf("%s: exit status %d, %zu bytes\n", path.c_str(), status, input.size());
    }
    return 0;
}

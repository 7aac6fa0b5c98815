// qzdevice's own command line and what it saves: several devices in a row on
// one line, each to its own file, and the starting image left alone unless
// the user asked for it to be written.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <algorithm>
#include <sstream>
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "support/background_process.h"
#include "support/device_process.h"
#include "support/flasher_process.h"
#include "support/sample_flash.h"
#include "support/process.h"
#include "support/temp_dir.h"

using qz::test::program_path;
using qz::test::QzDevice;
using qz::test::run_process;
using qz::test::TempDir;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

namespace {

qz::test::ProcessResult qzdevice(const std::vector<std::string>& args, const TempDir& dir) {
    return run_process(program_path("qzdevice"), args, dir.path(), 20);
}

qz::test::ProcessResult qzflash(const std::vector<std::string>& args, const TempDir& dir) {
    return run_process(program_path("qzflash"), args, dir.path(), 60);
}

}  // namespace

TEST(QzDeviceCommandLine, ErrorsAreUsageOrNamedFile) {
    TempDir dir;
    qz::test::write_bytes(dir / "flash.bin", {1, 2, 3});
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--no-such-option"}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--devices", "0"}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--ignore", "zz"}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--corrupt", "1.5"}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--agent-recovery", "retry"}, 2, "usage: qzdevice"},
        {{"--flash", "flash.bin", "--false-header-before", "0x08:0"}, 2,
         "qzdevice: --false-header-before: expected CODE[:N], e.g. 0x83:3, not 0x08:0\n"},
        {{"--flash", "flash.bin", "--mix", "clean:9,fuzzy"}, 2, "qzdevice: --mix: unknown board kind 'fuzzy'"},
        {{"--flash", "flash.bin", "--mix", "clean:x"}, 2, "qzdevice: --mix: 'clean:x': the weight is a whole number"},
        {{"--flash", "flash.bin", "--take-off", "-1"}, 2, "usage: qzdevice"},
        {{"--flash", "folder"}, 1, "qzdevice: --flash folder: Is a directory\n"},
        {{"--flash", "missing.bin"}, 1, "qzdevice: --flash missing.bin: No such file\n"},
    };
    for (const Case& c : cases) {
        auto r = qzdevice(c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    auto v = qzdevice({"--version"}, dir);
    EXPECT_EQ(v.status, 0);
    EXPECT_THAT(v.out, ::testing::StartsWith("qzdevice "));
}

TEST(QzDeviceSaving, StartingImageWrittenOnlyWhenChangedOrNamed) {
    TempDir dir;
    const Bytes image = qz::test::pattern_bytes(20000, 3);
    qz::test::write_bytes(dir / "flash.bin", image);
    // Nobody connects: the 20000-byte image stays as it was.
    auto r = qzdevice({"--flash", "flash.bin", "--time-limit", "0.2"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("not saved"));
    EXPECT_TRUE(qz::test::read_bytes(dir / "flash.bin") == image);
    // --save naming the file asks for it.
    r = qzdevice({"--flash", "flash.bin", "--save", "flash.bin", "--time-limit", "0.2"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir / "flash.bin"), 8u * 1024 * 1024);
}

TEST(QzDeviceSaving, ChangedFlashGoesBackToItsFile) {
    TempDir dir;
    qz::test::write_bytes(dir / "flash.bin", qz::test::sample_flash());
    qz::test::write_bytes(dir / "user.bin", qz::test::pattern_bytes(3000, 4));
    QzDevice device(dir.path(), "tty", {"--flash", (dir / "flash.bin").string(), "--exit-after-reset"});
    auto r = qzflash({"user.bin", device.link()}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(device.wait(), 0) << device.log();
    Bytes saved = qz::test::read_bytes(dir / "flash.bin");
    ASSERT_EQ(saved.size(), 8u * 1024 * 1024);
    Bytes code = qz::test::pattern_bytes(3000, 4);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), saved.begin() + 0x4000));
}

TEST(QzDeviceSaving, SeveralDevicesEachFromTheStartEachToItsOwnFile) {
    TempDir dir;
    Bytes initial = qz::test::sample_flash();  // old user code: 5000 bytes at 0x4000
    qz::test::write_bytes(dir / "flash.bin", initial);
    initial.resize(8u * 1024 * 1024, 0xFF);
    QzDevice device(dir.path(), "tty",
                    {"--flash", (dir / "flash.bin").string(), "--save", (dir / "out.bin").string(), "--devices", "3"});
    // The first code fills 0x4000-0x5FFF, the second only 0x4000-0x4FFF.
    const std::vector<Bytes> codes = {qz::test::pattern_bytes(6000, 1), qz::test::pattern_bytes(2000, 2)};
    for (const Bytes& code : codes) {
        qz::test::write_bytes(dir / "user.bin", code);
        auto r = qzflash({"user.bin", device.link()}, dir);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The third device is never flashed (stopped before it, or while it waits): it is not saved.
    EXPECT_EQ(device.stop(), 0) << device.log();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        Bytes saved = qz::test::read_bytes(dir / ("out-" + std::to_string(i + 1) + ".bin"));
        ASSERT_EQ(saved.size(), initial.size());
        EXPECT_TRUE(std::equal(codes[i].begin(), codes[i].end(), saved.begin() + 0x4000)) << i;
    }
    // Past 0x5000 the second device still holds the initial old code, not the first device's.
    Bytes second = qz::test::read_bytes(dir / "out-2.bin");
    EXPECT_TRUE(std::equal(second.begin() + 0x5000, second.begin() + 0x6000, initial.begin() + 0x5000));
    EXPECT_FALSE(std::filesystem::exists(dir / "out-3.bin"));
    EXPECT_THAT(device.log(), ::testing::Not(HasSubstr("device 3 stopped")));
    EXPECT_TRUE(qz::test::read_bytes(dir / "flash.bin") == qz::test::sample_flash());
}

namespace {
double children_cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
}  // namespace

TEST(QzDeviceLine, PortThatHangsUpEndsTheDeviceWithoutSpinning) {
    // A serial device whose far end goes away (here a pseudo-terminal whose
    // master is closed) keeps reporting a hang-up: the device stops, and
    // never busy-waits on it.
    TempDir dir;
    qz::test::write_bytes(dir / "flash.bin", qz::test::sample_flash());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string port = ::ptsname(master);
    const double cpu_before = children_cpu_seconds();
    qz::test::BackgroundProcess device(program_path("qzdevice"),
                                       {"--flash", (dir / "flash.bin").string(), "--port", port, "--time-limit", "20"},
                                       dir / "out", dir / "err");
    auto out = [&] { return std::filesystem::exists(dir / "out") ? qz::test::read_text(dir / "out") : std::string(); };
    for (int i = 0; i < 500 && out().empty(); ++i) ::usleep(10000);
    ASSERT_THAT(out(), HasSubstr("serving on " + port));
    ::close(master);
    EXPECT_EQ(device.wait(5), 0) << qz::test::read_text(dir / "err");
    EXPECT_THAT(qz::test::read_text(dir / "err"), HasSubstr("stopped (hang-up)"));
    device.kill();  // one that did not stop is reaped now, so that its time counts
    EXPECT_LT(children_cpu_seconds() - cpu_before, 0.5);
}

namespace {

// The lines of a qzdevice log that tell how each device stopped.
std::vector<std::string> stopped_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" stopped (") != std::string::npos) lines.push_back(line);
    return lines;
}

bool wait_for_log(const QzDevice& device, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (device.log().find(text) != std::string::npos) return true;
        ::usleep(20000);
    }
    return false;
}

}  // namespace

TEST(QzDeviceBoards, AStationsBoardsComeAndGoAsAnOperatorHandlesThem) {
    // Seed 2 draws a bad table, a clean board and a bad table again. A board
    // the station gave up is taken off when the station looks for the next
    // one (long before the 60 s for a board it never took up), a passed board
    // when it resets; each tells the SHA-256 of its flash instead of saving it.
    TempDir dir;
    qz::test::write_bytes(dir / "flash.bin", qz::test::sample_flash());
    qz::test::write_bytes(dir / "user.bin", qz::test::pattern_bytes(3000, 4));
    QzDevice single(dir.path(), "single",
                    {"--flash", (dir / "flash.bin").string(), "--save", (dir / "single.bin").string(), "--exit-after-reset"});
    ASSERT_EQ(qzflash({"-q", "user.bin", single.link()}, dir).status, 0);
    ASSERT_EQ(single.wait(), 0);
    const std::string flashed = qz::sha256_hex(qz::test::read_bytes(dir / "single.bin"));
    Bytes untouched = qz::test::sample_flash();
    untouched.resize(8u * 1024 * 1024, 0xFF);

    QzDevice device(dir.path(), "tty",
                    {"--flash", (dir / "flash.bin").string(), "--devices", "3", "--mix", "clean,bad-table", "--seed",
                     "2", "--take-off", "60", "--flash-digest"});
    qz::test::QzFlash station(dir.path(), {"-q", "--repeat", "user.bin", device.link(), "--log", "station.log"});
    EXPECT_TRUE(wait_for_log(device, "device 3 (bad-table) stopped", 40)) << device.log();
    EXPECT_EQ(station.interrupt(), 8) << station.err();
    EXPECT_EQ(device.stop(), 0);
    const std::vector<std::string> expected = {
        "qzdevice: device 1 (bad-table) stopped (taken off, engaged); flash sha256 " + qz::sha256_hex(untouched),
        "qzdevice: device 2 (clean) stopped (reset, engaged); flash sha256 " + flashed,
        "qzdevice: device 3 (bad-table) stopped (taken off, engaged); flash sha256 " + qz::sha256_hex(untouched),
    };
    EXPECT_EQ(stopped_lines(device.log()), expected) << device.log();
    EXPECT_THAT(station.out(), ::testing::ContainsRegex("FAIL  [^\n]*  board 1  status 8 [^\n]*\nPASS  [^\n]*  board 2  "
                                                        "[0-9.]+ s\nFAIL  [^\n]*  board 3  status 8 "));
    EXPECT_FALSE(std::filesystem::exists(dir / "flash-1.bin"));  // nothing saved
}

TEST(QzDeviceBoards, ABabblingBoardNobodyTakesUpIsTakenOff) {
    // Whether it is taken off for not being taken up in time, or for being on
    // the line too long: nobody checked it ready, so it goes at once.
    for (const char* option : {"--take-off", "--longest"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        qz::test::write_bytes(dir / "flash.bin", qz::test::sample_flash());
        QzDevice device(dir.path(), "tty",
                        {"--flash", (dir / "flash.bin").string(), "--devices", "2", "--mix", "babbling", option, "1",
                         "--flash-digest", "--exit-after-reset"});
        const int fd = ::open(device.link().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Bytes heard;
        for (int i = 0; i < 40; ++i) {
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) heard.insert(heard.end(), buf, buf + n);
            ::usleep(10000);
        }
        ::close(fd);
        EXPECT_GT(heard.size(), 1000u);  // about 10 kB/s
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 0xA5), 0) << "a frame's start byte";
        EXPECT_EQ(device.wait(10), 0) << device.log();
        EXPECT_EQ(stopped_lines(device.log()),
                  (std::vector<std::string>{
                      "qzdevice: device 1 (babbling) stopped (taken off, not engaged) (never connected)",
                      "qzdevice: device 2 (babbling) stopped (taken off, not engaged) (never connected)"}));
    }
}

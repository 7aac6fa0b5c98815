// The POSIX serial port through a stand-in terminal: which calls it makes,
// what the modem lines do over a whole run's opens and speed changes, and
// the low-latency mode set at open and put back at close.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "flasher/console.h"
#include "flasher/protocol.h"
#include "flasher/serial_port.h"
#include "flasher/tty_posix.h"

using namespace qz::flash;

namespace {

// A terminal as the kernel keeps one: its settings live on between opens;
// opening raises DTR and RTS, closing drops them when HUPCL is set.
class FakeTty final : public TtySystem {
public:
    std::optional<bool> low_latency_flag = false;  // nothing: the driver has no such mode (a pty)
    termios settings{};
    bool lines_up = false;
    unsigned line_drops = 0;  // each is a reset on boards wired to DTR/RTS
    unsigned opens = 0, closes = 0;
    std::vector<speed_t> speeds;  // each speed set

    FakeTty() {
        settings.c_cflag = CS8 | CREAD | HUPCL;  // a fresh port drops its lines at close
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
    }
    int open(const std::string&) override {
        ++opens;
        lines_up = true;
        return 7;
    }
    void close(int) override {
        ++closes;
        if ((settings.c_cflag & HUPCL) && lines_up) {
            lines_up = false;
            ++line_drops;
        }
    }
    bool is_terminal(int) override { return true; }
    int set_exclusive(int, bool) override { return 0; }
    int set_blocking(int) override { return 0; }
    int get_attr(int, termios& tio) override {
        tio = settings;
        return 0;
    }
    int set_attr(int, int, const termios& tio) override {
        settings = tio;
        speeds.push_back(cfgetospeed(&tio));
        return 0;
    }
    void drain(int) override {}
    std::optional<bool> low_latency(int) override { return low_latency_flag; }
    bool set_low_latency(int, bool on) override {
        if (!low_latency_flag) return false;
        low_latency_flag = on;
        return true;
    }
};

}  // namespace

TEST(SerialPosix, SpeedChangesKeepTheModemLinesAndTheDescriptor) {
    FakeTty tty;
    StringConsole console;
    {
        SerialPort port("/dev/ttyUSB0", console, tty);
        // The probe, then the run: open, three speed changes, close.
        ASSERT_EQ(port.open(BAUD_BOOT), 0);
        port.close();
        ASSERT_EQ(port.open(BAUD_BOOT), 0);
        EXPECT_EQ(tty.settings.c_cflag & HUPCL, 0u);
        for (std::uint32_t baud : {BAUD_FAST, BAUD_BOOT, BAUD_FAST}) {
            port.reopen(baud, 0);
            EXPECT_TRUE(port.is_open());
        }
        EXPECT_EQ(cfgetospeed(&tty.settings), B921600);
    }
    EXPECT_EQ(tty.opens, 2u);  // the probe's and the run's: no reopen for a speed change
    EXPECT_EQ(tty.closes, 2u);
    EXPECT_EQ(tty.line_drops, 0u);
    EXPECT_TRUE(tty.lines_up);
    // The port's own settings are back (its speed), HUPCL apart.
    EXPECT_EQ(cfgetospeed(&tty.settings), B9600);
    EXPECT_EQ(tty.settings.c_cflag & HUPCL, 0u);
    EXPECT_EQ(console.text(), "");
}

TEST(SerialPosix, LowLatencyIsOnWhileOpenAndPutBackAtClose) {
    {
        FakeTty tty;
        StringConsole console;
        SerialPort port("/dev/ttyUSB0", console, tty);
        ASSERT_EQ(port.open(BAUD_BOOT), 0);
        EXPECT_EQ(tty.low_latency_flag, true);
        port.reopen(BAUD_FAST, 0);
        EXPECT_EQ(tty.low_latency_flag, true);
        port.close();
        EXPECT_EQ(tty.low_latency_flag, false);
    }
    {
        // Already on: left on.
        FakeTty tty;
        tty.low_latency_flag = true;
        StringConsole console;
        SerialPort port("/dev/ttyUSB0", console, tty);
        ASSERT_EQ(port.open(BAUD_BOOT), 0);
        port.close();
        EXPECT_EQ(tty.low_latency_flag, true);
    }
    {
        // A pty has no such mode: nothing said, the port works.
        FakeTty tty;
        tty.low_latency_flag.reset();
        StringConsole console;
        SerialPort port("/dev/pts/3", console, tty);
        ASSERT_EQ(port.open(BAUD_BOOT), 0);
        port.close();
        EXPECT_EQ(console.text(), "");
    }
}

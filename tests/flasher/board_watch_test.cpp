// --watch: new boards among the ports present, and the watch loop over a
// fake sysfs tree whose USB ports appear and vanish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "flasher/board_watch.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;
namespace fs = std::filesystem;

namespace {

PortInfo usb(const std::string& port, const std::string& id, const std::string& location) {
    PortInfo p;
    p.port = port;
    p.usb_id = id;
    p.location = location;
    return p;
}

std::vector<std::string> ports_of(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const PortInfo& p : ports) names.push_back(p.port);
    return names;
}

// A USB-serial board at `location` under a fake /sys, its tty named `tty`.
void plug(const fs::path& sys, const std::string& location, const std::string& tty, const std::string& id) {
    const fs::path dev = sys / "devices/pci0000:00/usb1" / location;
    fs::create_directories(dev / (location + ":1.0") / tty / "tty" / tty);
    std::ofstream(dev / "idVendor") << id.substr(0, 4) << "\n";
    std::ofstream(dev / "idProduct") << id.substr(5) << "\n";
    fs::create_directory_symlink("../../../" + tty, dev / (location + ":1.0") / tty / "tty" / tty / "device");
    fs::create_directories(sys / "class/tty");
    fs::create_directory_symlink(fs::relative(dev / (location + ":1.0") / tty / "tty" / tty, sys / "class/tty"),
                                 sys / "class/tty" / tty);
}

void unplug(const fs::path& sys, const std::string& location, const std::string& tty) {
    fs::remove(sys / "class/tty" / tty);
    fs::remove_all(sys / "devices/pci0000:00/usb1" / location);
}

}  // namespace

TEST(BoardWatch, ANewBoardIsOneThatAppearedAtItsLocation) {
    BoardWatch watch({"0403:6001", "2E8A:000A"});
    const PortInfo a = usb("/dev/ttyUSB0", "0403:6001", "1-1"), a_renamed = usb("/dev/ttyUSB5", "0403:6001", "1-1");
    const PortInfo b = usb("/dev/ttyACM0", "2e8a:000a", "1-2"), other = usb("/dev/ttyUSB1", "10c4:ea60", "1-3");
    const PortInfo uart = usb("/dev/ttyS0", "", "");
    // Each look: the ports present, the slots being flashed, the new boards.
    const std::vector<std::tuple<std::vector<PortInfo>, std::set<std::string>, std::vector<std::string>>> looks = {
        {{a, other, uart}, {}, {"/dev/ttyUSB0"}},  // only a matching USB port
        {{a, other, uart}, {}, {}},                  // still plugged in: not again
        {{a_renamed, b}, {}, {"/dev/ttyACM0"}},      // same location, new name, never vanished: the same board
        {{b}, {}, {}},                               // a vanished
        {{a, b}, {"usb-path:1-1"}, {}},              // back while its slot is still busy
        {{a, b}, {}, {}},                            // seen at the last look: not new
        {{}, {}, {}},
        {{a}, {}, {"/dev/ttyUSB0"}},                 // the next board at 1-1
    };
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const auto& [present, busy, fresh] = looks[i];
        EXPECT_EQ(ports_of(watch.look(present, busy)), fresh) << "look " << i;
    }
    // Without --match every USB port counts; a port without a location is its own slot.
    BoardWatch any({});
    EXPECT_EQ(ports_of(any.look({a, other, uart}, {})), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(watch_slot(usb("/dev/ttyUSB3", "0403:6001", "")), "/dev/ttyUSB3");
}

TEST(BoardWatch, FlashesBoardsAsTheyArePluggedInOnAFakeSysfsTree) {
    TempDir root;
    const fs::path sys = root / "sys", dev = root / "dev";
    fs::create_directories(sys / "class/tty");
    std::mutex lock;
    std::vector<std::string> runs;
    WatchConfig config;
    config.match = {"0403:6001"};
    config.count = 3;
    config.poll = std::chrono::milliseconds(20);
    config.list = [&] { return list_ports_sysfs(sys, dev); };
    auto run = [&](const std::string& slot, const std::string& port, Console&, Console& err) {
        {
            std::lock_guard<std::mutex> guard(lock);
            runs.push_back(slot + " " + fs::path(port).filename().string());
        }
        err.print("flashing\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RunOutcome r;
        r.status = slot == "usb-path:1-2" ? 8 : 0;
        return r;
    };
    std::thread operator_hands([&] {
        plug(sys, "1-1", "ttyUSB0", "0403:6001");
        plug(sys, "1-3", "ttyUSB1", "10c4:ea60");  // another kind of adapter: left alone
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // flashed, and left plugged in a while
        plug(sys, "1-2", "ttyUSB2", "0403:6001");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        unplug(sys, "1-1", "ttyUSB0");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        plug(sys, "1-1", "ttyUSB3", "0403:6001");  // the next board in the first socket
    });
    StringConsole out, err;
    const std::vector<PortSummary> slots = run_watch(config, run, out, err);
    operator_hands.join();
    EXPECT_EQ(runs, (std::vector<std::string>{"usb-path:1-1 ttyUSB0", "usb-path:1-2 ttyUSB2", "usb-path:1-1 ttyUSB3"}));
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].port, "usb-path:1-1");
    EXPECT_EQ(slots[0].passed, 2u);
    EXPECT_EQ(slots[1].failed, 1u);
    EXPECT_THAT(out.text(), ::testing::HasSubstr("PASS  usb-path:1-1  board 2  0.00 s\n"));
    EXPECT_THAT(out.text(), ::testing::HasSubstr("FAIL  usb-path:1-2  board 1  status 8"));
    EXPECT_THAT(err.text(), ::testing::HasSubstr("usb-path:1-2: flashing\n"));
}

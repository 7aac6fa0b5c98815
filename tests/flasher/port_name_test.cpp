// Port names: the "//.//" + five characters rule, device paths on POSIX, and
// the POSIX device behind a COM name.
#include <gtest/gtest.h>

#include "flasher/port_name.h"

using namespace qz::flash;

TEST(PortName, BuiltFromTheArgument) {
    struct Case {
        const char* argument;
        bool paths;
        const char* name;
        bool device_path;
        bool acceptable;
    };
    const Case cases[] = {
        {"COM12", true, "//.//COM12", false, true},
        {"COM3", true, "//.//COM3", false, true},
        {"COM123", true, "//.//COM12", false, true},  // cut to five characters
        {"com3", true, "//.//com3", false, false},    // must begin with COM
        {"ttyUSB0", true, "//.//ttyUS", false, false},
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0", true, true},
        {"/tmp/a/very/long/path/to/a/simulator/pty", true, "/tmp/a/very/long/path/to/a/simulator/pty", true, true},
        {"/dev/ttyUSB0", false, "//.///dev/", false, false},  // no device paths on Windows
    };
    for (const Case& c : cases) {
        PortName p = make_port_name(c.argument, c.paths);
        EXPECT_EQ(p.name, c.name) << c.argument;
        EXPECT_EQ(p.device_path, c.device_path) << c.argument;
        EXPECT_EQ(port_name_acceptable(p), c.acceptable) << c.argument;
        EXPECT_LT(p.device_path ? 0u : p.name.size(), PORT_NAME_BUFFER) << c.argument;
    }
}

TEST(PortName, PosixDevice) {
    EXPECT_EQ(posix_device_for("//.//COM1"), "/dev/ttyS0");
    EXPECT_EQ(posix_device_for("//.//COM12"), "/dev/ttyS11");
    EXPECT_EQ(posix_device_for("/dev/pts/4"), "/dev/pts/4");
    EXPECT_EQ(posix_device_for("//.//COM0"), std::nullopt);
    EXPECT_EQ(posix_device_for("//.//COMx"), std::nullopt);
    EXPECT_EQ(posix_device_for("//.//COM"), std::nullopt);
    EXPECT_EQ(posix_device_for("COM3"), std::nullopt);
}

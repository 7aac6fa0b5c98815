// Port names on both platforms: what an argument opens and how it is shown.
#include <gtest/gtest.h>

#include <set>

#include "flasher/port_name.h"

using namespace qz::flash;

TEST(PortName, Windows) {
    struct Case {
        const char* argument;
        const char* name;
        bool acceptable;
    };
    const Case cases[] = {
        {"COM12", "//.//COM12", true},
        {"COM3", "//.//COM3", true},
        {"COM123", "//.//COM123", true},              // never cut: not COM12, another device
        {"COM1234567", "//.//COM1234567", true},      // 15 characters: the 16-byte buffer is full
        {"COM12345678", "//.//COM12345678", false},   // too long for the buffer: refused, not cut
        {"com3", "//.//com3", false},                 // must begin with COM in capitals
        {"ttyUSB0", "//.//ttyUSB0", false},
        {"", "//.//", false},
    };
    for (const Case& c : cases) {
        PortName p = windows_port_name(c.argument);
        EXPECT_EQ(p.name, c.name) << c.argument;
        EXPECT_EQ(p.acceptable, c.acceptable) << c.argument;
    }
}

TEST(PortName, WindowsNameInCapitals) {
    struct Case {
        const char* argument;
        const char* hint;  // nullptr: none
    };
    const Case cases[] = {
        {"com3", "COM3"}, {"Com12", "COM12"}, {"cOM7", "COM7"},
        {"COM3", nullptr},     // already right
        {"com", nullptr},      // no number
        {"ttyUSB0", nullptr},  // not a COM name
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> hint = windows_port_in_capitals(c.argument);
        EXPECT_EQ(hint.has_value(), c.hint != nullptr) << c.argument;
        if (hint && c.hint) EXPECT_EQ(*hint, c.hint);
    }
}

TEST(PortName, Posix) {
    // What exists on this imaginary machine.
    const std::set<std::string> present = {"/dev/ttyUSB0", "/dev/ttyACM0", "tty-sim", "/dev/ttyS11"};
    const PathExists exists = [&](const std::string& p) { return present.count(p) > 0; };
    struct Case {
        const char* argument;
        const char* name;
    };
    const Case cases[] = {
        {"COM12", "/dev/ttyS11"},
        {"COM1", "/dev/ttyS0"},         // COM<n> is /dev/ttyS<n-1> whether it exists or not
        {"ttyUSB0", "/dev/ttyUSB0"},    // a bare name opens /dev/<name>
        {"ttyACM0", "/dev/ttyACM0"},
        {"tty-sim", "tty-sim"},         // not in /dev but in the working directory
        {"ttyUSB9", "/dev/ttyUSB9"},    // nowhere: the open fails naming /dev/ttyUSB9
        {"COM0", "/dev/COM0"},          // no /dev/ttyS-1
        {"COMx", "/dev/COMx"},
        {"COM+1", "/dev/COM+1"},
        {"com3", "/dev/com3"},
        {"/dev/pts/4", "/dev/pts/4"},   // a path is used as it is
        {"./tty", "./tty"},
    };
    for (const Case& c : cases) {
        PortName p = posix_port_name(c.argument, exists);
        EXPECT_EQ(p.name, c.name) << c.argument;
        EXPECT_TRUE(p.acceptable) << c.argument;
    }
    EXPECT_FALSE(posix_port_name("", exists).acceptable);
}

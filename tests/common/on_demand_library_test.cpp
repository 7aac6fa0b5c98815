/*
 * Looks up strlen in the C library and calls it, then provokes a missing function and a missing
 * library through error_of, which turns the exception into text to compare.
 */
#include "common/on_demand_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/error.h"

namespace {

std::string error_of(qz::OnDemandLibrary& library, const char* name) {
    try {
        library.symbol(name);
    } catch (const qz::Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(OnDemandLibrary, LoadsOnFirstUseAndNamesWhatIsMissing) {
    qz::OnDemandLibrary c_library("libc.so.6", "testing");
    auto length = reinterpret_cast<decltype(&std::strlen)>(c_library.symbol("strlen"));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(error_of(c_library, "qz_no_such_function"),
              "libc.so.6 is needed for testing but has no function qz_no_such_function");

    // Constructing this must not throw: the failure is due at the first symbol call, inside
    // error_of.
    qz::OnDemandLibrary missing("libqz-no-such-library.so.9", "reading imaginary files");
    const std::string error = error_of(missing, "anything");
    // rfind from position 0 is a prefix test, so the reason after the colon may be any text.
    EXPECT_EQ(error.rfind("libqz-no-such-library.so.9 is needed for reading imaginary files and can't be loaded: ", 0),
              0u)
        << error;
}

}  // namespace

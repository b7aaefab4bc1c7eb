// The desktop tests' entry: starts the toolkit on the harness's private X server before any test runs.
#include "platform/desktop/DesktopToolkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* harness = std::getenv("QIRO_DESKTOP_HARNESS");
    if (!harness || std::string(harness) != "1") {
        std::fprintf(stderr,
                     "desktop tests run only through tests/desktop/run-with-display.sh (they write below HOME)\n");
        return 1;
    }
    std::string whyNot;
    if (!qiro::DesktopToolkit::start(whyNot)) {
        std::fprintf(stderr, "desktop tests need an X11 display (run them through run-with-display.sh): %s\n",
                     whyNot.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}

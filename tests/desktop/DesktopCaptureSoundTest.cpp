// The screenshot tool's capture sound where the machine has no sound device (the desktop harness has none).
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// A capture with its sound on a machine without a sound device: the sound library's ALSA messages are kept back;
// what reaches standard error is at most one line, and only at QIRO_LOG_LEVEL=debug.
TEST(DesktopScreenshotTool, AMissingSoundDeviceIsOneDebugLine) {
    qiro::test::TempDir dir;
    for (const char* level : {"warn", "debug"}) {
        SCOPED_TRACE(level);
        const std::string file = (dir.path() / (std::string(level) + ".png")).string();
        const char* argv[] = {QIRO_SCREENCAPTURE_TOOL, "-D", "1", file.c_str(), nullptr};
        gchar** env = g_environ_setenv(g_get_environ(), "QIRO_LOG_LEVEL", level, TRUE);
        gchar* errors = nullptr;
        int status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                                 nullptr, &errors, &status, nullptr));
        g_strfreev(env);
        const std::string text = errors ? errors : "";
        g_free(errors);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
        EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
        const auto lines = std::count(text.begin(), text.end(), '\n');
        if (std::string(level) == "debug") {
            EXPECT_LE(lines, 1) << text;
            if (lines == 1) EXPECT_EQ(text.rfind("[DEBUG][CaptureSound] capture sound not played: ", 0), 0u) << text;
        } else {
            EXPECT_EQ(lines, 0) << text;
        }
    }
}

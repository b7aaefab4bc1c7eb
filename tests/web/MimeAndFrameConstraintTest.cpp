/*
 * Checks, on a headless window and temporary files, that MIME tables are searched in list order
 * and that a window's chrome can switch off the frame constraint.
 */
#include "core/FileIO.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/linux/SystemMimeTypes.h"
#include "support/TempDir.h"
#include "web/BorderlessKeyWindow.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(SystemMimeTypesTest, ReadsTablesFirstWins) {
    test::TempDir tmp;
    // Tabs or spaces part the type from its extensions. The line "broken" has no extension after
    // it, so it adds no entry.
    writeWholeFile(tmp / "a.types", "# comment\nfont/woff2\t\twoff2\ntext/x-a  foo bar # trailing\nbroken\n");
    writeWholeFile(tmp / "b.types", "text/x-b foo baz\n");
    SystemMimeTypes types({tmp / "a.types", tmp / "missing", tmp / "b.types"});
    EXPECT_EQ(types.preferredMimeType("woff2"), "font/woff2");
    EXPECT_EQ(types.preferredMimeType("WOFF2"), "font/woff2");
    // Both files list foo and a.types comes first, so text/x-a wins. The missing path between them
    // does not stop b.types from supplying baz.
    EXPECT_EQ(types.preferredMimeType("foo"), "text/x-a");
    EXPECT_EQ(types.preferredMimeType("baz"), "text/x-b");
    EXPECT_EQ(types.preferredMimeType("broken"), std::nullopt);
    EXPECT_EQ(types.preferredMimeType(""), std::nullopt);
}

TEST(BorderlessKeyWindowTest, FrameConstraintsCanBeTurnedOff) {
    HeadlessWindow window(WindowKind::panel, Rect(0, 0, 100, 100), {});
    WindowChrome noConstraints;
    noConstraints.disableFrameConstraints = true;
    HeadlessWindow unconstrained(WindowKind::panel, Rect(0, 0, 100, 100), noConstraints);
    auto clamp = [](const Rect& r) { return Rect(0, 0, r.width(), r.height()); };
    // The clamp keeps the size and moves the origin to 0,0, so a changed origin proves it ran.
    const Rect offScreen(-500, 2000, 100, 100);
    EXPECT_EQ(BorderlessKeyWindow::constrainFrameRect(window, offScreen, clamp), Rect(0, 0, 100, 100));
    EXPECT_EQ(BorderlessKeyWindow::constrainFrameRect(unconstrained, offScreen, clamp), offScreen);
}

}  // namespace
}  // namespace qiro

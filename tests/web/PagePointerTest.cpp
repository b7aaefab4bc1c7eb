/*
 * Feeds pointer events and file drops straight into the two decision makers behind a web view and
 * checks their answers. The first remembers a press and tells whether an event goes to the page,
 * starts a window drag or is swallowed. The second filters dropped paths and passes the images on
 * through a callback.
 */
#include "web/DraggableWebView.h"
#include "web/WebViewDragDestination.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using Outcome = DraggableWebView::Outcome;

TEST(DraggableWebViewTest, PressMovedMoreThanThreePointsDragsTheWindow) {
    DraggableWebView view;
    EXPECT_EQ(view.leftMouseDown({10, 10}), Outcome::deliverToPage);
    EXPECT_EQ(view.leftMouseDragged({13, 7}), Outcome::deliverToPage) << "exactly 3 points on both axes";
    // The offset is judged per axis: 3 on both axes stayed with the page, while 3.5 on x alone
    // starts the drag.
    EXPECT_EQ(view.leftMouseDragged({13.5, 10}), Outcome::startWindowDrag);
    EXPECT_FALSE(view.mouseDownLocationInWindow());
    EXPECT_EQ(view.leftMouseDragged({40, 10}), Outcome::deliverToPage) << "the press is forgotten";
    // Starting a window drag leaves one mouse-up to swallow; the next one reaches the page again.
    EXPECT_EQ(view.leftMouseUp(), Outcome::swallow);
    EXPECT_EQ(view.leftMouseUp(), Outcome::deliverToPage);
}

TEST(DraggableWebViewTest, DragWithoutPressAndPlainClicksGoToThePage) {
    DraggableWebView view;
    EXPECT_EQ(view.leftMouseDragged({100, 100}), Outcome::deliverToPage);
    view.leftMouseDown({0, 0});
    // The size of the offset counts, not its sign: -3.5 passes the limit of 3.
    EXPECT_EQ(view.leftMouseDragged({0, -3.5}), Outcome::startWindowDrag);
    // A new press clears a pending suppression.
    view.leftMouseDown({5, 5});
    EXPECT_EQ(view.leftMouseUp(), Outcome::deliverToPage);
}

TEST(WebViewDragDestinationTest, AcceptsAndDeliversImageFilesOnly) {
    std::vector<std::filesystem::path> dropped;
    WebViewDragDestination target([&](const auto& files) { dropped = files; });
    using Op = WebViewDragDestination::DragOperation;
    EXPECT_EQ(target.draggingEntered(std::nullopt), Op::none);
    EXPECT_EQ(target.draggingEntered(std::vector<std::filesystem::path>{"/a.txt", "/b"}), Op::none);
    // One image among the files is enough for copy, and the extension's case is ignored.
    EXPECT_EQ(target.draggingEntered(std::vector<std::filesystem::path>{"/a.txt", "/B.WEBP"}), Op::copy);
    EXPECT_FALSE(target.performDragOperation(std::vector<std::filesystem::path>{"/a.txt"}));
    EXPECT_TRUE(dropped.empty());
    // Only the images arrive, in their dropped order; /a.txt is left out without failing the drop.
    EXPECT_TRUE(target.performDragOperation(
        std::vector<std::filesystem::path>{"/x.Jpeg", "/a.txt", "/y.png", "/z.gif", "/w.bmp", "/v.jpg"}));
    EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{"/x.Jpeg", "/y.png", "/z.gif", "/w.bmp", "/v.jpg"}));
}

}  // namespace
}  // namespace qiro

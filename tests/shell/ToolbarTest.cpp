/*
 * Drives the native toolbar window through fakes and checks its layout, mouse handling, clipboard
 * watch, settings menu, file drops, saved position and reactions to broadcast notices. makeToolbar
 * passes the fakes in and then points window and surface at the ones the toolbar has just made, so
 * the helpers read the newest toolbar. Input goes in through surface, window, post or the virtual
 * clock; results come out of the scene, the journal, the coordinator and the user defaults. Much
 * of the work is put off to a later loop turn, so several tests compare the state before and after
 * runUntilIdle.
 */
#include "ShellFixture.h"
#include "core/Dispatch.h"
#include "foundation/LocalizationService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessStatusItem.h"
#include "platform/headless/HeadlessToolbarSurface.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "shell/ToolbarWindowController.h"
#include "support/RecordingAppCoordinator.h"
#include "web/SavedFrame.h"

#include <fstream>

namespace qiro::test {
namespace {

using namespace std::chrono_literals;
using K = ToolbarButtonKind;

class ToolbarTest : public ::testing::Test, public ShellFixture {
protected:
    std::shared_ptr<ToolbarWindowController> makeToolbar() {
        ToolbarWindowController::Collaborators c;
        c.windows = windows;
        c.surfaces = surfaces;
        c.screens = screens;
        c.userDefaults = defaults;
        c.application = application;
        c.events = events;
        c.view.images = images;
        c.view.appearance = appearance;
        c.view.settings = settings;
        c.view.strings = strings;
        c.view.clipboard = clipboard;
        c.view.capture = capture;
        c.view.notifications = notifications;
        c.view.popUpMenus = popUps;
        c.view.applyAppearance = [this](const std::string& theme) { journal->push_back("applyAppearance " + theme); };
        c.view.chooseImageFile = [this](std::function<void(std::optional<std::string>)> done) {
            journal->push_back("chooseImageFile");
            // Answers at once with chosenFile; left empty, it stands for a cancelled dialog.
            done(chosenFile);
        };
        c.view.loop = &loop;
        auto toolbar = ToolbarWindowController::make(c);
        // Takes what the factories made last. A window that a test makes afterwards does not
        // change this field, but another makeToolbar call does.
        window = windows->windows().back();
        surface = surfaces->last();
        return toolbar;
    }
    // Builds the notice the toolbar listens for. args is the event's argument list and should be a
    // JSON array; malformed notices are posted by hand in DispatcherTable.
    void post(const std::string& event, Json args) {
        notifications->post("QiroBroadcastNative",
                            Json{{"event", event}, {"args", std::move(args)}, {"originWinId", "x"}});
    }
    // Reads the scene anew and returns a copy, so a value kept from before stays old after a
    // repaint. A slot past the end throws.
    ToolbarSceneItem item(size_t slot) const { return surface->scene().items.at(slot); }
    // Sends the release at the button's centre even after a move, so only the dragged event tells
    // the toolbar how far the pointer went. With moveBy left at zero no dragged event is sent.
    void click(size_t slot, Point moveBy = {}) {
        const Point c = surface->centerOf(slot);
        surface->mouse(InputEventType::leftMouseDown, c);
        if (moveBy.x != 0 || moveBy.y != 0) {
            surface->mouse(InputEventType::leftMouseDragged, {c.x + moveBy.x, c.y + moveBy.y});
        }
        surface->mouse(InputEventType::leftMouseUp, c);
    }

    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<HeadlessToolbarSurfaceFactory> surfaces = std::make_shared<HeadlessToolbarSurfaceFactory>();
    // One screen at scale 2. Its visible part starts at y 40 and ends at 875, which the placement
    // tests below reckon with.
    std::shared_ptr<HeadlessScreens> screens = std::make_shared<HeadlessScreens>(
        std::vector<ScreenInfo>{{1, Rect(0, 0, 1440, 900), Rect(0, 40, 1440, 835), 2}});
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
    // The OCR picture exists only as a symbol and there are no named colours, so
    // LabelsTooltipsAndIcons sees a symbol and system colours.
    std::shared_ptr<HeadlessImageCatalog> images = std::make_shared<HeadlessImageCatalog>(
        std::set<std::string>{"xTemplate", "device-ipad-horizontalTemplate", "app-windowTemplate", "screenshotTemplate",
                              "clipboardTemplate", "clipboard-offTemplate", "photo-editTemplate", "historyTemplate",
                              "settingsTemplate"},
        std::set<std::string>{"text.viewfinder"});
    std::shared_ptr<HeadlessAppearance> appearance = std::make_shared<HeadlessAppearance>(ColorScheme::light);
    // The ShellFixture base is fully built first, so the locale is already "en" when this is made.
    // The lambda reads the setting when called rather than holding a copy.
    std::shared_ptr<LocalizationService> strings =
        std::make_shared<LocalizationService>([s = settings] { return s->get("locale"); });
    std::shared_ptr<HeadlessClipboard> clipboard = std::make_shared<HeadlessClipboard>();
    std::shared_ptr<LocalNotificationCenter> notifications = std::make_shared<LocalNotificationCenter>();
    std::shared_ptr<HeadlessMenuPopUp> popUps = std::make_shared<HeadlessMenuPopUp>();
    std::shared_ptr<RecordingAppCoordinator> coordinator = std::make_shared<RecordingAppCoordinator>();
    ScopedCoordinator scopedCoordinator{coordinator};
    std::optional<std::string> chosenFile;
    std::shared_ptr<HeadlessWindow> window;
    std::shared_ptr<HeadlessToolbarSurface> surface;
};

// Slots: 0 close, 1 divider, 2 screen, 3 window, 4 area, 5 ocr, 6 divider, 7 clipboard, 8 open, 9 history,
// 10 divider, 11 settings.
TEST_F(ToolbarTest, LayoutTablesForBothSizes) {
    auto toolbar = makeToolbar();
    // Expected geometry per size, with these sums behind it. Normal: nine buttons of 48 and three
    // dividers of 1 take 435 of the 484 points between the side insets, leaving 49 for 11 gaps,
    // about 4.45 each. Small: 327 of 376, which leaves the same 49. Items are centred in the
    // window height, so a button's y is (64 - 48) / 2 = 8 or (32 - 36) / 2 = -2.
    struct Row {
        bool small;
        Size window;
        double firstX, buttonY, side, iconSide, dividerY, dividerHeight, lastMaxX;
        ToolbarInsets insets;
    };
    // The first row comes again last to show that going small leaves nothing behind when the size
    // goes back.
    const std::vector<Row> rows = {
        {false, {500, 64}, 8, 8, 48, 24, 22, 20, 492, {12, 8, 12, 8}},
        {true, {400, 32}, 12, -2, 36, 20, 8, 16, 388, {6, 12, 6, 12}},  // buttons overhang, centred
        {false, {500, 64}, 8, 8, 48, 24, 22, 20, 492, {12, 8, 12, 8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.small);
        settings->set("use_small_toolbar", r.small);
        toolbar->applySize();
        EXPECT_EQ(window->frame().size, r.window);
        EXPECT_EQ(surface->scene().size, r.window);
        EXPECT_EQ(toolbar->viewController().root().insets(), r.insets);
        const auto& items = surface->scene().items;
        ASSERT_EQ(items.size(), 12u);
        EXPECT_DOUBLE_EQ(items[0].frame.x(), r.firstX);
        EXPECT_DOUBLE_EQ(items[0].frame.y(), r.buttonY);
        EXPECT_DOUBLE_EQ(items[11].frame.maxX(), r.lastMaxX);
        for (size_t i : {1, 6, 10}) {
            EXPECT_EQ(items[i].kind, ToolbarSceneItem::Kind::divider);
            EXPECT_DOUBLE_EQ(items[i].frame.width(), 1);
            EXPECT_DOUBLE_EQ(items[i].frame.height(), r.dividerHeight);
            EXPECT_DOUBLE_EQ(items[i].frame.y(), r.dividerY);
        }
        for (size_t i : {0, 2, 3, 4, 5, 7, 8, 9, 11}) {
            EXPECT_DOUBLE_EQ(items[i].frame.width(), r.side);
            EXPECT_EQ(items[i].iconSize, (Size{r.iconSide, r.iconSide}));
        }
        // Equal spacing between neighbours.
        const double gap = items[1].frame.x() - items[0].frame.maxX();
        for (size_t i = 1; i < items.size(); ++i) {
            // A gap of 49/11 has no exact binary form, so positions worked out along the row may
            // differ in the last digits.
            EXPECT_NEAR(items[i].frame.x() - items[i - 1].frame.maxX(), gap, 1e-9);
        }
    }
}

TEST_F(ToolbarTest, LabelsTooltipsAndIcons) {
    auto toolbar = makeToolbar();
    EXPECT_EQ(item(0).label, "");
    EXPECT_EQ(item(0).tooltip, "");
    EXPECT_EQ(item(0).iconName, "xTemplate");
    EXPECT_EQ(item(2).label, strings->t("screen"));
    EXPECT_EQ(item(2).tooltip, strings->t("screen"));
    EXPECT_EQ(item(5).label, strings->t("ocr_button"));
    EXPECT_EQ(item(5).tooltip, strings->t("capture_ocr"));
    EXPECT_EQ(item(5).accessibilityLabel, strings->t("capture_ocr"));
    EXPECT_TRUE(item(5).iconIsSymbol);
    EXPECT_EQ(item(5).iconName, "text.viewfinder");
    EXPECT_EQ(item(2).iconColor, "labelColor");  // no named colour in the catalog
    EXPECT_EQ(item(2).labelColor, "secondaryLabelColor");
    settings->set("use_small_toolbar", true);
    toolbar->applySize();
    EXPECT_EQ(item(2).label, "");                      // no captions when small
    EXPECT_EQ(item(2).tooltip, strings->t("screen"));  // tooltips stay
}

TEST_F(ToolbarTest, PressTable) {
    auto toolbar = makeToolbar();
    struct Case {
        const char* what;
        Point move;
        bool clicked;
        size_t drags;
    };
    // The limit is on the straight-line distance, and 3.0 itself still counts as a click. The
    // diagonal case moves only 2.2 on each axis, yet the distance is 2.2 * sqrt(2), about 3.11, so
    // it drags.
    const std::vector<Case> cases = {{"still", {0, 0}, true, 0},
                                     {"3.0 points", {3.0, 0}, true, 0},
                                     {"3.1 points", {3.1, 0}, false, 1},
                                     {"diagonal 2.2, 2.2", {2.2, 2.2}, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t dragsBefore = window->drags().size();
        const int clicksBefore = coordinator->count("showHistory");
        click(9, c.move);  // history
        // History is requested during the mouse-up itself, before the loop turns, unlike the
        // capture buttons in ButtonsStartTheirActions.
        EXPECT_EQ(coordinator->count("showHistory") - clicksBefore, c.clicked ? 1 : 0);
        EXPECT_EQ(window->drags().size() - dragsBefore, c.drags);
        EXPECT_EQ(item(9).fill, (RgbaColor{0, 0, 0, 0.10}));  // still pressed until the next turn
        loop.runUntilIdle();
        EXPECT_EQ(item(9).fill, (RgbaColor{}));
    }
    // The clipboard button starts enabled; with an empty clipboard it turns disabled and a press drags at once.
    window->simulateBecomeKey();
    EXPECT_EQ(item(7).alpha, 0.5);
    EXPECT_EQ(item(7).iconName, "clipboard-offTemplate");
    const size_t before = window->drags().size();
    // No dragged event follows: on a disabled button the mouse-down alone starts the window drag,
    // and the button stays unfilled.
    surface->mouse(InputEventType::leftMouseDown, surface->centerOf(7));
    EXPECT_EQ(window->drags().size(), before + 1);
    EXPECT_EQ(item(7).fill, (RgbaColor{}));
}

TEST_F(ToolbarTest, FillsFollowTheAppearance) {
    auto toolbar = makeToolbar();
    const Point over = surface->centerOf(2);
    struct Case {
        ColorScheme scheme;
        RgbaColor hover, pressed, tint;
    };
    for (const Case& c : {Case{ColorScheme::light, {0, 0, 0, 0.06}, {0, 0, 0, 0.10}, {1, 1, 1, 0.28}},
                          Case{ColorScheme::dark, {1, 1, 1, 0.14}, {1, 1, 1, 0.22}, {0, 0, 0, 0.28}}}) {
        appearance->setSystemScheme(c.scheme);  // repaints on its own
        EXPECT_EQ(surface->scene().tint, c.tint);
        surface->point(over);
        EXPECT_EQ(item(2).fill, c.hover);
        surface->mouse(InputEventType::leftMouseDown, over);
        EXPECT_EQ(item(2).fill, c.pressed);
        // Ten points is past the click limit, so the press becomes a window drag instead of
        // starting a capture. The pressed fill goes on the next turn, and the pointer must then
        // leave, or the hover fill could remain.
        surface->mouse(InputEventType::leftMouseDragged, {over.x + 10, over.y});
        loop.runUntilIdle();
        surface->point(std::nullopt);
        EXPECT_EQ(item(2).fill, (RgbaColor{}));
    }
}

TEST_F(ToolbarTest, ButtonsStartTheirActions) {
    auto toolbar = makeToolbar();
    toolbar->show(true);
    window->simulateBecomeKey();  // clicked
    capture->clipboardImage = true;
    // Becoming key has just found no image and disabled the button. The port is asked again only
    // after the clipboard itself changes, so both are set; while the button is disabled a click
    // would drag the window.
    clipboard->set(std::nullopt, {"/tmp/a.png"});
    loop.advance(1s);  // the key window's clipboard poll enables the button
    capture->clipboardFile = "/tmp/a.png";
    chosenFile = "/tmp/b.png";
    // Drops the focus event that becoming key wrote.
    take();
    for (size_t slot : {2, 3, 4, 5, 7, 8}) click(slot);
    EXPECT_TRUE(journal->empty());  // every one starts on a later turn
    loop.runUntilIdle();
    // The actions run in the order of the clicks, all within one runUntilIdle. The clipboard and
    // file buttons write two lines each because both paths were filled in above.
    EXPECT_EQ(take(), (std::vector<std::string>{"runCapture screen hide none", "runCapture window hide none",
                                                "runCapture area hide none", "runOCRCapture hide",
                                                "saveClipboardImageToTempFile", "openLocalImage /tmp/a.png",
                                                "chooseImageFile", "openLocalImage /tmp/b.png"}));
    click(11);
    EXPECT_EQ(popUps->openCount(), 1u);
    click(0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ToolbarTest, ClipboardWatchByChangeCountWhileKey) {
    auto toolbar = makeToolbar();
    EXPECT_EQ(item(7).alpha, 1.0);  // enabled until the first look
    window->simulateBecomeKey();
    EXPECT_EQ(item(7).alpha, 0.5);
    // The port says yes, but the clipboard did not change: not looked at again.
    capture->clipboardImage = true;
    // Three one-second polls pass here. Each compares the clipboard's change count first and asks
    // the port only if it differs.
    loop.advance(3s);
    EXPECT_EQ(item(7).alpha, 0.5);
    clipboard->set(std::nullopt, {"/tmp/a.png"});
    // The last poll was 3 s after the window became key, so the next is due at 4 s: nothing at
    // 3.999 s, the new state at 4 s.
    loop.advance(999ms);
    EXPECT_EQ(item(7).alpha, 0.5);
    loop.advance(1ms);
    EXPECT_EQ(item(7).alpha, 1.0);
    EXPECT_EQ(item(7).iconName, "clipboardTemplate");
    // Not key: no polling, nor a look when the pointer comes over it; corrected when key again.
    window->simulateResignKey();
    EXPECT_FALSE(toolbar->viewController().isWatchingClipboard());
    capture->clipboardImage = false;
    // Both the port's answer and the clipboard change, yet with polling stopped the button keeps
    // its old look for all five seconds.
    clipboard->set(std::nullopt);
    loop.advance(5s);
    surface->point(Point{250, 32});
    EXPECT_EQ(item(7).alpha, 1.0);
    window->simulateBecomeKey();
    EXPECT_EQ(item(7).alpha, 0.5);
}

TEST_F(ToolbarTest, SettingsMenu) {
    settings->set("theme", "light");
    auto toolbar = makeToolbar();
    // Entries are addressed by position below, separators included: 0 settings, 2 small toolbar, 3
    // cursor, 5 to 7 themes, 9 quit.
    auto menu = toolbar->viewController().makeSettingsMenu();
    std::vector<std::string> checked;
    for (const auto& i : menu->items()) {
        checked.push_back(i->isSeparator() ? "---" : i->title() + (i->state() == MenuItemState::on ? " *" : ""));
    }
    EXPECT_EQ(checked, (std::vector<std::string>{strings->t("settings"), "---", strings->t("use_small_toolbar"),
                                                 strings->t("keep_cursor_in_screenshots"), "---",
                                                 strings->t("theme_auto"), strings->t("theme_light") + " *",
                                                 strings->t("theme_dark"), "---", strings->t("quit")}));
    menu->items()[5]->invoke();
    EXPECT_EQ(settings->get("theme"), Json("system"));
    EXPECT_EQ(take(), (std::vector<std::string>{"applyAppearance system"}));
    menu->items()[3]->invoke();
    EXPECT_EQ(settings->get("keep_cursor_in_screenshots"), Json(true));
    menu->items()[2]->invoke();
    menu->items()[0]->invoke();
    menu->items()[9]->invoke();
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"toggleToolbarSize", "showSettings", "quit"}));
    settings->set("theme", "sepia");
    // A new menu is built because the check marks are set from the settings when it is made. A
    // stored theme that matches no entry checks none of the three.
    menu = toolbar->viewController().makeSettingsMenu();
    for (size_t i : {5, 6, 7}) EXPECT_EQ(menu->items()[i]->state(), MenuItemState::off);
    EXPECT_EQ(menu->items()[3]->state(), MenuItemState::on);
}

TEST_F(ToolbarTest, DropsKeepRegularImageFiles) {
    auto toolbar = makeToolbar();
    auto write = [&](const std::string& name) {
        // The temporary stream is closed at the end of the statement, so the file is on disk
        // before its path is used.
        std::ofstream(dir / name) << "x";
        return (dir / name).string();
    };
    const std::string png = write("A.PNG"), svg = write("b.svg"), tiff = write("c.tiff"), txt = write("d.txt");
    std::filesystem::create_directory(dir / "folder.png");
    const std::string folder = (dir / "folder.png").string();
    // None of these counts: a folder, even with an image's name, a .tiff, a text file and a path
    // where nothing exists. Unlike the status item's test, this one needs real files, and here
    // .svg is accepted.
    EXPECT_FALSE(surface->dragEnters({folder, tiff, txt, (dir / "missing.png").string()}));
    EXPECT_FALSE(surface->drop({folder, tiff, txt}));
    EXPECT_TRUE(surface->dragEnters({txt, png}));
    EXPECT_TRUE(surface->drop({png, txt, svg}));
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"openFiles:" + png + ":" + svg}));
}

TEST_F(ToolbarTest, WindowPlacementAndSavedFrames) {
    struct Case {
        // JSON rather than a string, so that a value of the wrong type, such as 12, can be stored
        // too.
        std::optional<Json> stored;
        bool small;
        Rect frame;
        std::optional<std::string> storedAfter;
    };
    // Default: centred, 60 above the visible bottom (40).
    const Rect defaultNormal(470, 100, 500, 64), defaultSmall(520, 100, 400, 32);
    // The stored position is kept while the size follows the setting. The place is then limited so
    // that the whole toolbar is visible: x at most 1440 - 500 = 940, and y from 40 to 875 - 32 =
    // 843 when small. The current size counts, so x 1000 is pulled back at 500 wide but stays at
    // 400 wide, where it ends at 1400. A value that gives no usable frame, through nan, inf, an
    // overflow or a width of 1, leads to the default place.
    const std::vector<Case> cases = {
        {std::nullopt, false, defaultNormal, "470 100 500 64"},
        {std::nullopt, true, defaultSmall, "520 100 400 32"},
        {Json("100 200 500 64"), false, Rect(100, 200, 500, 64), "100 200 500 64"},
        {Json("100 200 500 64"), true, Rect(100, 200, 400, 32), "100 200 400 32"},
        {Json("  100  200 500 64 "), false, Rect(100, 200, 500, 64), "100 200 500 64"},
        // A frame off the screen now (a display disconnected, another display scale), wholly or partly, is pulled
        // back into the visible frame of the main screen.
        {Json("5000 -300 500 64"), false, Rect(940, 40, 500, 64), "940 40 500 64"},
        {Json("-2000 3000 500 64"), true, Rect(0, 843, 400, 32), "0 843 400 32"},
        {Json("1000 200 500 64"), false, Rect(940, 200, 500, 64), "940 200 500 64"},
        {Json("1000 200 500 64"), true, Rect(1000, 200, 400, 32), "1000 200 400 32"},
        {Json("940 10 500 64"), false, Rect(940, 40, 500, 64), "940 40 500 64"},
        {Json("100 200"), false, defaultNormal, "470 100 500 64"},
        {Json("a b c d"), false, defaultNormal, "470 100 500 64"},
        {Json("100 200 1 64"), false, defaultNormal, "470 100 500 64"},
        {Json("nan 200 500 64"), false, defaultNormal, "470 100 500 64"},
        {Json("inf 200 500 64"), false, defaultNormal, "470 100 500 64"},
        {Json("100 1e999 500 64"), false, defaultNormal, "470 100 500 64"},
        {Json(12), false, defaultNormal, "470 100 500 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->dump() : "none");
        // Everything is put in place before makeToolbar, since the position is chosen while the
        // window is built. The scale key is left alone: each build records 2, which matches this
        // screen, so the scale check does not interfere.
        defaults->remove(ToolbarWindowController::kFrameKey);
        if (c.stored) defaults->set(ToolbarWindowController::kFrameKey, *c.stored);
        settings->set("use_small_toolbar", c.small);
        auto toolbar = makeToolbar();
        EXPECT_EQ(window->frame(), c.frame);
        // Building the toolbar already saves the corrected frame, without the user moving it.
        EXPECT_EQ(defaults->string(ToolbarWindowController::kFrameKey), c.storedAfter);
        EXPECT_FALSE(window->isVisible());  // built hidden
    }
}

// Frames are in points, which change with the display scale: a frame saved at another scale gets the first run's
// place, and every save records the scale beside the frame. A frame without a recorded scale (an older build's) is
// taken as it is.
TEST_F(ToolbarTest, AFrameSavedAtAnotherDisplayScaleGetsTheFirstRunsPlace) {
    const std::string scaleKey = "QiroFrameScale_QiroToolbar";
    struct Case {
        std::optional<Json> storedScale;
        Rect frame;
    };
    const Rect defaultNormal(470, 100, 500, 64);
    // Whole and fractional numbers compare alike, so 2 and 2.0 both match the screen. 1 and 1.5
    // differ from it and lose the position, while text and zero are no usable scale and the
    // position is kept.
    const std::vector<Case> cases = {
        {std::nullopt, Rect(100, 200, 500, 64)},
        {Json(2), Rect(100, 200, 500, 64)},
        {Json(2.0), Rect(100, 200, 500, 64)},
        {Json(1), defaultNormal},
        {Json(1.5), defaultNormal},
        {Json("1"), Rect(100, 200, 500, 64)},  // not a scale: as if none was recorded
        {Json(0), Rect(100, 200, 500, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedScale ? c.storedScale->dump() : "no scale");
        defaults->set(ToolbarWindowController::kFrameKey, "100 200 500 64");
        defaults->remove(scaleKey);
        if (c.storedScale) defaults->set(scaleKey, *c.storedScale);
        auto toolbar = makeToolbar();
        EXPECT_EQ(window->frame(), c.frame);
        EXPECT_EQ(defaults->string(ToolbarWindowController::kFrameKey), formatSavedFrame(c.frame));
        EXPECT_EQ(defaults->object(scaleKey), Json(2.0)) << "the screen's scale is recorded";
    }
    // Runs at scale 1 (2880 points wide), at scale 2 (the same display, 1440 points) and at scale 1 again: the
    // toolbar moved to the right at scale 1 is at the first run's place at scale 2, and back at scale 1 it is not
    // left where scale 2 put it.
    const std::vector<ScreenInfo> scale1{{1, Rect(0, 0, 2880, 1800), Rect(0, 40, 2880, 1735), 1}};
    const std::vector<ScreenInfo> scale2{{1, Rect(0, 0, 1440, 900), Rect(0, 40, 1440, 835), 2}};
    defaults->remove(ToolbarWindowController::kFrameKey);
    screens->setScreens(scale1);
    auto run = makeToolbar();
    EXPECT_EQ(window->frame(), Rect(1190, 100, 500, 64));
    // This place makes the two rules give different results at scale 2: pulling it back into view
    // would give 940 300, the scale check gives 470 100. A move by the user is saved at once,
    // together with the scale.
    window->simulateUserFrame(Rect(2300, 300, 500, 64));
    EXPECT_EQ(defaults->string(ToolbarWindowController::kFrameKey), "2300 300 500 64");
    EXPECT_EQ(defaults->object(scaleKey), Json(1.0));
    screens->setScreens(scale2);
    run = makeToolbar();
    EXPECT_EQ(window->frame(), defaultNormal);
    EXPECT_EQ(defaults->object(scaleKey), Json(2.0));
    screens->setScreens(scale1);
    run = makeToolbar();
    // The frame saved in between, at 470 100, would fit on this wide screen and be kept; 1190
    // shows it was turned down for its scale of 2.
    EXPECT_EQ(window->frame(), Rect(1190, 100, 500, 64));
    window->simulateUserFrame(Rect(2300, 300, 500, 64));
    run = makeToolbar();
    EXPECT_EQ(window->frame(), Rect(2300, 300, 500, 64)) << "a frame of this scale is restored";
}

TEST_F(ToolbarTest, WindowBehaviour) {
    auto toolbar = makeToolbar();
    const auto& chrome = window->chrome();
    EXPECT_FALSE(chrome.opaque);
    EXPECT_TRUE(chrome.backgroundClear);
    EXPECT_TRUE(chrome.hasShadow);
    EXPECT_EQ(chrome.level, WindowLevel::floating);
    EXPECT_TRUE(chrome.canJoinAllSpaces);
    EXPECT_TRUE(chrome.stationary);
    EXPECT_TRUE(chrome.keyOnlyOnClick);
    EXPECT_TRUE(chrome.movableByWindowBackground);
    EXPECT_FALSE(chrome.restorable);
    // Shown, it leaves the key (the focus) where it was: no focus event, no clipboard poll.
    auto typingIn = windows->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 300, 200), WindowChrome{});
    // Another window holds the key first; without it the test could not see that showing the
    // toolbar leaves the key alone.
    typingIn->makeKeyAndOrderFront();
    toolbar->show(true);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(typingIn->isKeyWindow());
    EXPECT_EQ(application->activations, 1);
    EXPECT_FALSE(toolbar->viewController().isWatchingClipboard());
    EXPECT_TRUE(take().empty());
    // A click makes it key, with its focus event and its clipboard poll; hidden, it gives the key back.
    window->simulateBecomeKey();
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(toolbar->viewController().isWatchingClipboard());
    EXPECT_EQ(take(), (std::vector<std::string>{"emit win_focus [true] toolbar"}));
    // Closing hides the window, ends the clipboard poll and sends the second focus event. A later
    // move is still saved, as the last lines show.
    window->performClose();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(toolbar->viewController().isWatchingClipboard());
    EXPECT_TRUE(typingIn->isKeyWindow());
    EXPECT_EQ(take(), (std::vector<std::string>{"emit win_focus [false] toolbar"}));
    window->simulateUserFrame(Rect(300, 400, 500, 64));
    EXPECT_EQ(defaults->string(ToolbarWindowController::kFrameKey), "300 400 500 64");
}

TEST_F(ToolbarTest, DispatcherTable) {
    auto toolbar = makeToolbar();
    // One notice per case. now holds what is journaled inside post, later what needs a turn of the
    // loop. coordinator is compared after both, so it does not tell when the request was made.
    struct Case {
        const char* event;
        Json args;
        std::vector<std::string> now;    // journal before the loop turns
        std::vector<std::string> later;  // after
        std::vector<std::string> coordinator;
    };
    // The to_ names pass hide and the plain ones keep. For do_capture a missing or non-text
    // argument means screen, but a text must match a type exactly: "Window" and "" start nothing.
    // open_from_file opens a well-formed task id in the editor, ignores one with a slash or a lone
    // dot, and asks for a file when it gets no text or an empty one. clipboardFile and chosenFile
    // are empty here, so no openLocalImage line follows.
    const std::vector<Case> cases = {
        {"show_about", Json::array(), {}, {}, {"showSettingsTab:3"}},
        {"reopen_closed_capture", Json::array(), {"reopenClosedCapture"}, {}, {}},
        {"open_history", Json::array(), {}, {}, {"showHistory"}},
        {"to_capture_screen", Json::array(), {}, {"runCapture screen hide none"}, {}},
        {"to_capture_window", Json::array(), {}, {"runCapture window hide none"}, {}},
        {"to_capture_area", Json::array(), {}, {"runCapture area hide none"}, {}},
        {"to_capture_ocr", Json::array(), {}, {"runOCRCapture hide"}, {}},
        {"capture_screen", Json::array(), {}, {"runCapture screen keep none"}, {}},
        {"capture_window", Json::array(), {}, {"runCapture window keep none"}, {}},
        {"capture_area", Json::array(), {}, {"runCapture area keep none"}, {}},
        {"capture_ocr", Json::array(), {}, {"runOCRCapture keep"}, {}},
        {"do_capture", Json::array({"all_in_one"}), {}, {"runCapture all_in_one keep none"}, {}},
        {"do_capture", Json::array(), {}, {"runCapture screen keep none"}, {}},
        {"do_capture", Json::array({3}), {}, {"runCapture screen keep none"}, {}},
        {"do_capture", Json::array({"window"}), {}, {"runCapture window keep none"}, {}},
        {"do_capture", Json::array({"Window"}), {}, {}, {}},
        {"do_capture", Json::array({""}), {}, {}, {}},
        {"open_from_clipboard", Json::array(), {}, {"saveClipboardImageToTempFile"}, {}},
        {"open_from_file", Json::array({"20250101_101010_abc"}), {}, {}, {"openEditor:20250101_101010_abc"}},
        {"open_from_file", Json::array({"../x"}), {}, {}, {}},
        {"open_from_file", Json::array({"."}), {}, {}, {}},
        {"open_from_file", Json::array({"a/b"}), {}, {}, {}},
        {"open_from_file", Json::array({3}), {}, {"chooseImageFile"}, {}},
        {"open_from_file", Json::array({""}), {}, {"chooseImageFile"}, {}},
        {"open_from_file", Json::array(), {}, {"chooseImageFile"}, {}},
        {"hotkey", Json::array({"capture_area"}), {}, {}, {}},
        {"CAPTURE_AREA", Json::array(), {}, {}, {}},
        {"new_task_added", Json::array(), {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.args.dump());
        // A new coordinator for each case, so that its list holds only that case's requests.
        coordinator = std::make_shared<RecordingAppCoordinator>();
        AppCoordinatorAccess::setShared(coordinator);
        post(c.event, c.args);
        EXPECT_EQ(take(), c.now);
        loop.runUntilIdle();
        EXPECT_EQ(take(), c.later);
        EXPECT_EQ(coordinator->requests(), c.coordinator);
    }
    for (const char* bad : {"../x", ".", "a/b"}) {
        EXPECT_TRUE(logs.containsSubstring("open_from_file ignored invalid task id " + toScriptString(bad)));
    }
    // Notices without a text event, and non-array args.
    notifications->post("QiroBroadcastNative", Json{{"event", 5}});
    // A payload that is no object is ignored. In the next notice, args given as plain text counts
    // as no arguments, so do_capture falls back to screen instead of all_in_one.
    notifications->post("QiroBroadcastNative", Json("x"));
    notifications->post("QiroBroadcastNative", Json{{"event", "do_capture"}, {"args", "all_in_one"}});
    loop.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"runCapture screen keep none"}));
}

TEST_F(ToolbarTest, SettingsShowAndWorkerNotices) {
    auto toolbar = makeToolbar();
    // The first argument is the list of changed keys. Both a list without the size key and a
    // missing list must leave the size as it is.
    post("settings_updated", Json::array({Json::array({"theme"})}));
    post("settings_updated", Json::array());
    EXPECT_EQ(window->frame().size, (Size{500, 64}));
    // The fixture's settings announce their writes to a separate journal, so the notice has to be
    // posted by hand.
    settings->set("use_small_toolbar", true);
    post("settings_updated", Json::array({Json::array({"use_small_toolbar"})}));
    EXPECT_EQ(window->frame().size, (Size{400, 32}));  // at once, on main
    settings->set("locale", "de");
    const std::string before = item(2).tooltip;
    // A settings write on a worker: handled once the loop turns.
    SerialQueue worker("test.worker");
    worker.async([this] { post("settings_updated", Json::array({Json::array({"locale", "use_small_toolbar"})})); });
    loop.runUntilIdle();
    // The first check shows that the text changed, the second that it is the new language's. The
    // notice caused strings to reload, as the test does not call reload itself.
    EXPECT_NE(item(2).tooltip, before);
    EXPECT_EQ(item(2).tooltip, strings->t("screen"));
    EXPECT_EQ(strings->locale(), "de");
    post("show_toolbar", Json::array());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isKeyWindow());  // until clicked
    EXPECT_EQ(application->activations, 1);
    EXPECT_TRUE(application->lastIgnoringOtherApps);
}

}  // namespace
}  // namespace qiro::test

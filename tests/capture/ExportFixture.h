/*
 * Builds an export pipeline that a test can drive step by step. The constructor fills the
 * collaborators of CaptureSaveImage and CaptureButtonAction with lambdas that read the harness's
 * script fields and append to its record fields, so a test sets the script first, calls render(),
 * then reads the records and the files on disk. Those lambdas capture the harness by address, so
 * it must stay where it was built while the pipeline or the buttons can still call back.
 */
#pragma once
// The render-and-export pipeline over a temporary base folder: the task-folder library, the real encoder, the
// headless pages (the hidden preview snapshots a transparent canvas), a scripted export location and chooser, a
// fixed clock and scripted random numbers, on a virtual-clock main loop. Export jobs run on the main loop unless a
// test holds them in a manual queue.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureButtonAction.h"
#include "capture/CaptureFixture.h"
#include "capture/CaptureSaveImage.h"
#include "imaging/ImageEncoder.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "support/ForwardingCodec.h"
#include "support/HeldExecutor.h"
#include "support/PageHarness.h"
#include "web/PreviewWebViewController.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"
#include "web/WebViewController.h"

#include <deque>

namespace qiro::test {

// The real codec, with a hook that runs as each encode starts, before any byte of its file is written.
class WatchedCodec final : public ForwardingCodec {
public:
    using ForwardingCodec::ForwardingCodec;
    // May stay empty, in which case encoding is plain forwarding. PNG and JPEG encodes run it;
    // this class adds no hook for WebP.
    std::function<void()> onEncode;

    std::optional<std::string> encodePng(const Image& image) override {
        if (onEncode) onEncode();
        return inner()->encodePng(image);
    }
    std::string encodeJpeg(const Image& image, double quality) override {
        if (onEncode) onEncode();
        return inner()->encodeJpeg(image, quality);
    }
};

// Members are initialised in declaration order, after the CaptureHarness base: hub needs center,
// and watchedCodec needs the inherited codec, so their order matters.
struct ExportHarness : CaptureHarness {
    std::shared_ptr<LocalNotificationCenter> center = std::make_shared<LocalNotificationCenter>();
    std::shared_ptr<HeadlessWebViewFactory> webViews = std::make_shared<HeadlessWebViewFactory>();
    std::shared_ptr<BroadcastHub> hub = std::make_shared<BroadcastHub>(center, &loop);
    std::shared_ptr<WebPlatform> web = std::make_shared<WebPlatform>();
    std::shared_ptr<NullCaptureLibrary> library;
    std::shared_ptr<WatchedCodec> watchedCodec = std::make_shared<WatchedCodec>(codec);
    std::shared_ptr<ImageEncoder> encoder;
    std::shared_ptr<HeldExecutor> held = std::make_shared<HeldExecutor>();
    std::shared_ptr<CaptureSaveImage> pipeline;
    std::shared_ptr<CaptureButtonAction> buttons;

    // Scripted collaborators.
    std::optional<std::string> exportLocation;
    // Empty stands for a cancelled chooser. It is read when the chooser runs, so a test can change
    // it between two renders.
    std::optional<std::string> chosenLocation;
    int chooserRuns = 0;
    std::vector<std::string> accessed;
    std::deque<uint64_t> randoms;
    // Fallback once randoms is empty. It steps on every draw, scripted ones included: after
    // scripted draws of 42 and 43 the next unscripted draw starts from 9, not 7.
    uint64_t nextRandom = 7;
    bool clipboardAnswer = true;
    std::vector<std::string> clipboardCopies;
    // What the next preview's snapshot delivers (default: the transparent canvas).
    std::optional<std::pair<std::optional<Image>, std::optional<Error>>> snapshotScript;
    std::vector<std::shared_ptr<PreviewWebViewController>> previews;

    explicit ExportHarness(bool holdJobs = false) {
        std::filesystem::create_directories(dir.path() / "res" / "web");
        writeWholeFile(dir.path() / "res" / "web" / "index.html", "<html></html>");
        headlessScreens->setScreens({{1, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 900), 1}});
        web->windows = std::make_shared<HeadlessWindowFactory>();
        web->webViews = webViews;
        web->screens = headlessScreens;
        web->input = headlessInput;
        web->userDefaults = std::make_shared<MemoryUserDefaults>();
        web->urlOpener = std::make_shared<RecordingUrlOpener>();
        web->events = events;
        web->resourceDir = dir.path() / "res";
        web->fileScheme = std::make_shared<QiroFileSchemeHandler>(
            QiroFileSchemeHandler::contextFor(nullptr, dir.path() / "res" / "web"), nullptr,
            QiroFileSchemeHandler::defaultReadQueue());
        auto bridge = headlessBridgeServices(hub, webViews, (dir.path() / "res" / "web" / "index.html").string(), loop);
        web->bridgeServices = bridge;

        std::filesystem::create_directories(paths->tmpDir());
        library = std::make_shared<NullCaptureLibrary>(paths->baseDataDir());
        encoder = std::make_shared<ImageEncoder>(watchedCodec);
        CaptureSaveImage::Collaborators p;
        p.paths = paths;
        p.library = library;
        p.encoder = encoder;
        p.reporter = reporter;
        p.clock = clock;
        // Reads snapshotScript as each preview is made, so a script must be set before the render
        // starts. It is not used up: later previews get the same result until the test changes it.
        p.makePreview = [this](const std::string& taskId, Size canvas) {
            auto preview = PreviewWebViewController::make(taskId, canvas, web, center, loop);
            if (snapshotScript) {
                auto view = std::dynamic_pointer_cast<HeadlessWebView>(preview->webViewController()->webView());
                view->setSnapshotResult(snapshotScript->first, snapshotScript->second);
            }
            previews.push_back(preview);
            return preview;
        };
        p.currentExportLocation = [this] { return exportLocation; };
        p.chooseExportLocation = [this](std::function<void(std::optional<std::string>)> done) {
            ++chooserRuns;
            done(chosenLocation);
        };
        p.startAccessing = [this](const std::string& path) { accessed.push_back(path); };
        // Scripted values are taken front first. Both kinds are reduced modulo bound, so a script
        // value at or above it arrives changed; bound must not be 0.
        p.random = [this](uint64_t bound) {
            uint64_t v = nextRandom++;
            if (!randoms.empty()) {
                v = randoms.front();
                randoms.pop_front();
            }
            return v % bound;
        };
        if (holdJobs) {
            p.exportQueue = held;
        } else {
            // The deleter does nothing because the loop belongs to the harness; an ordinary
            // shared_ptr would delete it when the last holder let go.
            p.exportQueue = std::shared_ptr<Executor>(&loop, [](Executor*) {});
        }
        p.loop = &loop;
        pipeline = std::make_shared<CaptureSaveImage>(std::move(p));

        CaptureButtonAction::Collaborators b;
        b.pipeline = pipeline;
        b.settings = settings;
        b.copyImageFileToClipboard = [this](const std::string& path) {
            EXPECT_TRUE(loop.isMainThread());
            clipboardCopies.push_back(path);
            return clipboardAnswer;
        };
        b.currentExportLocation = [this] { return exportLocation; };
        b.startAccessing = [this](const std::string& path) { accessed.push_back(path); };
        // The button work stays on the loop even with holdJobs, which holds back only the
        // pipeline's exports.
        b.work = std::shared_ptr<Executor>(&loop, [](Executor*) {});
        b.loop = &loop;
        buttons = std::make_shared<CaptureButtonAction>(std::move(b));
    }

    std::filesystem::path taskDir(const std::string& id) const { return dataDir() / "captures" / id; }

    // A task folder with capture.png and, when given, meta.json and data.json.
    std::string makeTask(const std::string& id, const std::optional<Json>& meta = Json::object(),
                         const std::optional<Json>& data = Json{{"width", 320}, {"height", 200}}) {
        // Passing nullopt for meta or data leaves that file out, while the default meta is an
        // empty object. The image's dimensions must be set before byteCount() sizes the buffer.
        std::filesystem::create_directories(taskDir(id));
        Image image;
        image.width = 4;
        image.height = 2;
        image.rgba.assign(image.byteCount(), 200);
        // Written with the plain codec, so preparing a task never sets off watchedCodec's hook.
        writeWholeFile(taskDir(id) / "capture.png", *codec->encodePng(image));
        if (meta) writeWholeFile(taskDir(id) / "meta.json", meta->dump());
        if (data) writeWholeFile(taskDir(id) / "data.json", data->dump());
        return id;
    }

    // Starts a render and lets the preview time out (the headless page never reports ready).
    std::vector<RenderResult> render(const std::string& id, RenderSaveOptions options) {
        // Shared with the callback because a held job can answer after render() has returned. The
        // caller gets a copy, so such a late result does not show in it.
        auto results = std::make_shared<std::vector<RenderResult>>();
        pipeline->renderAndSaveTask(id, options, [results](RenderResult r) { results->push_back(std::move(r)); });
        // The first run lets the render set up its preview, the advance covers both the ready
        // timeout and the snapshot delay, and the last run finishes the jobs that follow the
        // snapshot.
        loop.runUntilIdle();
        loop.advance(PreviewWebViewController::readyTimeout + PreviewWebViewController::snapshotDelay);
        loop.runUntilIdle();
        return *results;
    }

    // Every preview made so far has been torn down: window out, bridge gone from its page.
    void expectPreviewsTornDown() {
        // Teardown steps may still be queued, so the loop is emptied before the checks. With no
        // preview made, nothing is checked.
        loop.runUntilIdle();
        for (auto& p : previews) {
            EXPECT_FALSE(p->window()->isVisible());
            EXPECT_FALSE(p->webViewController()->bridge()->webView());
            auto controller = std::dynamic_pointer_cast<HeadlessUserContentController>(
                p->webViewController()->webView()->contentController());
            EXPECT_TRUE(controller->scriptMessageHandlerNames().empty());
        }
    }

    // Sorted, because directory order is unspecified. Hidden files and subfolders are listed too.
    // A folder that cannot be opened gives an empty list, so an empty answer does not prove that
    // it exists.
    std::vector<std::string> filesIn(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Both accessors return null when the result holds the other alternative. The pointer leads into
// r, so r must outlive it.
inline const std::filesystem::path* outputOf(const RenderResult& r) { return std::get_if<std::filesystem::path>(&r); }
inline const Error* errorOf(const RenderResult& r) { return std::get_if<Error>(&r); }

}  // namespace qiro::test

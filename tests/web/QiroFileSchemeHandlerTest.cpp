#include "web/QiroFileSchemeHandler.h"

#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/RecordingUrlSchemeTask.h"
#include "platform/headless/StaticMimeTypes.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "web/ManualExecutor.h"
#include "web/QiroFileAccessPolicy.h"
#include "web/UrlText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;

struct ReportedFailure {
    fs::path file;
    Error error;
};

class SchemeFixture : public ::testing::Test {
protected:
    SchemeFixture() : scoped(loop) {
        base = tmp / "base";
        data = base / "Qiro.data";
        taskDir = data / "captures" / "20261216_101500_abcdefghjkmnpqrs";
        outside = tmp / "outside";
        fs::create_directories(taskDir);
        fs::create_directories(base / "_qo_tmp");
        fs::create_directories(outside);
        fs::create_directories(tmp / "web");
        image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'x');
        writeWholeFile(taskDir / "capture.png", image);
        writeWholeFile(outside / "capture.png", "secret");
        auto mime = std::make_shared<StaticMimeTypes>();
        mime->table["woff2"] = "font/woff2";
        QiroFileSchemeHandler::Context context;
        context.userDataDir = [this] { return base; };
        context.baseDataDir = [this] { return data; };
        context.webFolder = [this] { return std::optional<fs::path>(tmp / "web"); };
        context.readFailureCheck = [this](const fs::path& file, const Error& e) {
            std::lock_guard lock(reportMutex);
            reports.push_back({file, e});
        };
        handler = std::make_shared<QiroFileSchemeHandler>(context, mime, reads);
    }

    static std::string urlFor(const fs::path& p) {
        return std::string("qiro-file://") + percentEncode(p.string(), isUrlPathCharacter);
    }

    std::shared_ptr<RecordingUrlSchemeTask> start(std::optional<std::string> url) {
        auto task = std::make_shared<RecordingUrlSchemeTask>(std::move(url));
        handler->startTask(task);
        return task;
    }

    // Reads, then delivers the answers on the main loop.
    void settle() {
        reads.runAll();
        loop.runUntilIdle();
    }

    test::TempDir tmp;
    MainLoop loop;
    ScopedMainLoop scoped;
    test::ManualExecutor reads;
    fs::path base, data, taskDir, outside;
    std::string image;
    std::mutex reportMutex;
    std::vector<ReportedFailure> reports;
    std::shared_ptr<QiroFileSchemeHandler> handler;
};

TEST_F(SchemeFixture, ServesTaskImageWithExactHeaders) {
    const std::string url = urlFor(taskDir / "capture.png");
    auto task = start(url);
    EXPECT_TRUE(task->calls.empty()) << "nothing is answered before the read ran";
    settle();
    ASSERT_EQ(task->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(task->response->statusCode, 200);
    EXPECT_EQ(task->response->httpVersion, "HTTP/1.1");
    EXPECT_EQ(task->response->url, url);
    const std::map<std::string, std::string> expected{{"Content-Type", "image/png"},
                                                      {"Content-Length", std::to_string(image.size())},
                                                      {"Access-Control-Allow-Origin", "*"},
                                                      {"Cache-Control", "no-store"}};
    EXPECT_EQ(task->response->headers, expected);
    EXPECT_EQ(task->data, image);
    EXPECT_EQ(handler->activeTaskCount(), 0u);
}

TEST_F(SchemeFixture, RefusesBadAndOutsideRequests) {
    fs::create_symlink(outside / "capture.png", taskDir / "link.png");
    const std::string dataUrl = urlFor(data);
    struct Case {
        std::string name;
        std::optional<std::string> url;
        Error expected;
    };
    const Error bad = QiroFileSchemeHandler::badRequestError();
    const Error denied = QiroFileSchemeHandler::notAllowedError();
    const std::vector<Case> cases{
        {"no url", std::nullopt, bad},
        {"empty path", "qiro-file://", bad},
        {"plain traversal", dataUrl + "/../../outside/capture.png", bad},
        {"encoded traversal", dataUrl + "/%2e%2E/../outside/capture.png", bad},
        {"encoded slashes", dataUrl + "%2F..%2F..%2Foutside%2Fcapture.png", bad},
        {"ends in dotdot", dataUrl + "/captures/..", bad},
        {"malformed escape", dataUrl + "/captures/%zz.png", bad},
        {"encoded NUL", dataUrl + "/captures/a.png%00.txt", bad},
        {"outside every root", urlFor(outside / "capture.png"), denied},
        {"sibling with root prefix", urlFor(base / "Qiro.data2" / "x.png"), denied},
        {"link pointing outside", urlFor(taskDir / "link.png"), denied},
    };
    test::LogCapture logs;
    for (const auto& c : cases) {
        auto task = start(c.url);
        settle();
        ASSERT_EQ(task->calls, std::vector<std::string>{"fail"}) << c.name;
        EXPECT_EQ(task->error->domain, c.expected.domain) << c.name;
        EXPECT_EQ(task->error->code, c.expected.code) << c.name;
    }
    EXPECT_EQ(reads.pending(), 0u);
    EXPECT_TRUE(logs.contains("[WARN][QiroFile] denied path=" + (outside / "capture.png").string()));
    EXPECT_TRUE(reports.empty()) << "refusals before the read are not access failures";
    EXPECT_EQ(handler->activeTaskCount(), 0u);
}

TEST_F(SchemeFixture, FolderSwappedForLinkBetweenCheckAndOpenIsRefused) {
    test::LogCapture logs;
    auto task = start(urlFor(taskDir / "capture.png"));
    ASSERT_EQ(reads.pending(), 1u);
    // The check passed; now the task folder becomes a link to a folder outside every root.
    fs::rename(taskDir, tmp / "moved");
    fs::create_symlink(outside, taskDir);
    settle();
    ASSERT_EQ(task->calls, std::vector<std::string>{"fail"});
    EXPECT_TRUE(QiroFileAccessPolicy::isNotAllowedError(*task->error));
    EXPECT_TRUE(logs.containsSubstring("[WARN][QiroFile] read failed " + (taskDir / "capture.png").string()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, taskDir / "capture.png");
}

TEST_F(SchemeFixture, LastComponentSwappedForLinkFailsToOpen) {
    auto task = start(urlFor(taskDir / "capture.png"));
    fs::remove(taskDir / "capture.png");
    fs::create_symlink(outside / "capture.png", taskDir / "capture.png");
    settle();
    ASSERT_EQ(task->calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(task->error->domain, "POSIX");
    EXPECT_EQ(task->error->code, ELOOP);
}

TEST_F(SchemeFixture, FifoAndFolderAreNotServed) {
    ASSERT_EQ(::mkfifo((taskDir / "pipe.png").c_str(), 0600), 0);
    // A blocking open of a FIFO without a writer would hang here.
    for (const auto& p : {taskDir / "pipe.png", taskDir}) {
        auto task = start(urlFor(p));
        settle();
        ASSERT_EQ(task->calls, std::vector<std::string>{"fail"}) << p;
        EXPECT_TRUE(QiroFileAccessPolicy::isNotAllowedError(*task->error)) << p;
    }
}

TEST_F(SchemeFixture, MissingFileFailsWithPosixErrorAndGoesToAccessCheck) {
    test::LogCapture logs;
    auto task = start(urlFor(taskDir / "gone.png"));
    settle();
    ASSERT_EQ(task->calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(task->error->domain, "POSIX");
    EXPECT_EQ(task->error->code, ENOENT);
    EXPECT_TRUE(logs.contains("[WARN][QiroFile] read failed " + (taskDir / "gone.png").string() + ": " +
                              task->error->description));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error.code, ENOENT);
}

TEST_F(SchemeFixture, ExtraRootServesOnlyAfterItWasAdded) {
    const fs::path chosen = tmp / "chosen";
    fs::create_directories(chosen);
    writeWholeFile(chosen / "shot.jpg", "jpeg");
    auto before = start(urlFor(chosen / "shot.jpg"));
    settle();
    EXPECT_EQ(before->calls, std::vector<std::string>{"fail"});
    handler->addAllowedRoot(chosen.string());
    auto after = start(urlFor(chosen / "shot.jpg"));
    settle();
    ASSERT_EQ(after->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(after->response->headers.at("Content-Type"), "image/jpeg");
    EXPECT_EQ(after->data, "jpeg");
}

TEST_F(SchemeFixture, BookmarkSecretIsNeverServedEvenInsideAGrantedFolder) {
    writeWholeFile(base / "_qo_bookmark_secret", "key");
    handler->addAllowedRoot(tmp.path().string());
    auto secret = start(urlFor(base / "_qo_bookmark_secret"));
    fs::create_directory_symlink(base, tmp / "link");
    auto viaLink = start(urlFor(tmp / "link" / "_qo_bookmark_secret"));
    settle();
    EXPECT_EQ(secret->calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(viaLink->calls, std::vector<std::string>{"fail"});
    EXPECT_TRUE(secret->data.empty());
}

TEST_F(SchemeFixture, StoppedTaskReceivesNothing) {
    auto task = start(urlFor(taskDir / "capture.png"));
    handler->stopTask(task);
    settle();
    EXPECT_TRUE(task->calls.empty());
    EXPECT_EQ(handler->activeTaskCount(), 0u);
}

// Runs each read on a thread of its own but keeps the work item, and what it holds, until the test drops it on
// that thread: the worker then lets go of its hold after the main loop has answered.
class LateReleaseExecutor final : public Executor {
public:
    void async(Task task) override { held_.push_back(std::move(task)); }
    void runOnWorker() {
        std::thread([this] {
            for (auto& task : held_) task();
        }).join();
    }
    void releaseOnWorker() {
        std::thread([this] { held_.clear(); }).join();
    }

private:
    std::vector<Task> held_;
};

// A scheme task that notes the thread it is destroyed on.
class ReleaseNotingTask final : public UrlSchemeTask {
public:
    ReleaseNotingTask(std::string url, std::optional<std::thread::id>& releasedOn)
        : url_(std::move(url)), releasedOn_(releasedOn) {}
    ~ReleaseNotingTask() override { releasedOn_ = std::this_thread::get_id(); }
    std::optional<std::string> requestUrl() const override { return url_; }
    void didReceiveResponse(const HttpResponse&) override {}
    void didReceiveData(std::string_view) override {}
    void didFinish() override { finished = true; }
    void didFail(const Error&) override {}
    bool finished = false;

private:
    std::string url_;
    std::optional<std::thread::id>& releasedOn_;
};

TEST_F(SchemeFixture, TasksAreReleasedOnTheMainLoopNeverOnAReadWorker) {
    const auto mainThread = std::this_thread::get_id();
    const QiroFileSchemeHandler::Context context{[this] { return base; }, [this] { return data; }, {}, {}};
    for (const bool handlerGone : {false, true}) {
        SCOPED_TRACE(handlerGone ? "handler gone before the read" : "answered, then let go by the web view");
        LateReleaseExecutor workers;
        auto scheme = std::make_shared<QiroFileSchemeHandler>(context, nullptr, workers);
        std::optional<std::thread::id> releasedOn;
        auto task = std::make_shared<ReleaseNotingTask>(urlFor(taskDir / "capture.png"), releasedOn);
        scheme->startTask(task);
        if (handlerGone) {
            scheme->stopTask(task);
            scheme.reset();
            task.reset();
            workers.runOnWorker();
        } else {
            workers.runOnWorker();
            loop.runUntilIdle();
            EXPECT_TRUE(task->finished);
            task.reset();  // the web view is done with the answered task
        }
        workers.releaseOnWorker();
        loop.runUntilIdle();
        ASSERT_TRUE(releasedOn.has_value());
        EXPECT_EQ(*releasedOn, mainThread);
    }
}

TEST_F(SchemeFixture, ServesThroughTheSharedReadQueue) {
    auto concurrent = std::make_shared<QiroFileSchemeHandler>(
        QiroFileSchemeHandler::Context{[this] { return base; }, [this] { return data; }, {}, {}}, nullptr,
        QiroFileSchemeHandler::defaultReadQueue());
    std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(taskDir / "capture.png")));
        concurrent->startTask(tasks.back());
    }
    ASSERT_TRUE(loop.runUntilIdle());
    for (const auto& t : tasks) EXPECT_EQ(t->data, image);
}

TEST_F(SchemeFixture, MimeTypes) {
    const std::vector<std::pair<std::string, std::string>> table{
        {"png", "image/png"},         {"PNG", "image/png"},         {"jpg", "image/jpeg"},
        {"JPEG", "image/jpeg"},       {"webp", "image/webp"},       {"gif", "image/gif"},
        {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},     {"json", "application/json"},
        {"woff2", "font/woff2"},      {"qqq", "application/octet-stream"}, {"", "application/octet-stream"},
    };
    for (const auto& [ext, type] : table) EXPECT_EQ(handler->mimeType(ext), type) << ext;
}

// Records access failures that reach the shared reporter.
class RecordingReporter final : public DataDirAccessReporter {
public:
    void reportAccessFailure(DataDirAccessOperation op, const fs::path& file, const Error& error) override {
        std::lock_guard lock(mutex);
        reports.push_back({op, file, error});
    }
    struct Report {
        DataDirAccessOperation op;
        fs::path file;
        Error error;
    };
    std::mutex mutex;
    std::vector<Report> reports;
};

TEST_F(SchemeFixture, HostContextReportsOnlyWhatTheLenientRuleAllows) {
    auto settings = std::make_shared<SettingsService>(base, std::make_shared<RecordingEventSink>());
    auto paths = std::make_shared<PathService>(base, settings);
    auto reporter = std::make_shared<RecordingReporter>();
    auto previousPaths = PathService::setShared(paths);
    auto previousReporter = DataDirAccessReporter::setShared(reporter);
    auto host = std::make_shared<QiroFileSchemeHandler>(QiroFileSchemeHandler::contextFor(paths, tmp / "web"), nullptr,
                                                        reads);
    auto serve = [&](const fs::path& p) {
        auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(p));
        host->startTask(task);
        settle();
        return task;
    };
    // A missing file inside an intact "captures" folder is a normal condition.
    EXPECT_EQ(serve(taskDir / "gone.png")->calls, std::vector<std::string>{"fail"});
    EXPECT_TRUE(reporter->reports.empty());
    // The web folder and the temporary folder are served; the data folder follows the setting.
    writeWholeFile(tmp / "web" / "index.html", "<html>");
    writeWholeFile(base / "_qo_tmp" / "t.png", "t");
    EXPECT_EQ(serve(tmp / "web" / "index.html")->data, "<html>");
    EXPECT_EQ(serve(base / "_qo_tmp" / "t.png")->data, "t");
    EXPECT_EQ(serve(taskDir / "capture.png")->data, image);
    // Once "captures" is gone, the same kind of failure is reported as a read failure.
    fs::rename(data / "captures", data / "moved");
    EXPECT_EQ(serve(taskDir / "capture.png")->calls, std::vector<std::string>{"fail"});
    ASSERT_EQ(reporter->reports.size(), 1u);
    EXPECT_EQ(reporter->reports[0].op, DataDirAccessOperation::read);
    EXPECT_EQ(reporter->reports[0].file, taskDir / "capture.png");
    PathService::setShared(previousPaths);
    DataDirAccessReporter::setShared(previousReporter);
}

TEST(QiroFileAccessPolicyTest, RootContainment) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a" / "b" / "c");
    fs::create_directories(tmp / "a" / "bc");
    const std::vector<std::string> roots{(tmp / "a" / "b").string() + "/"};
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "b").string(), roots));
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "b" / "c").string(), roots));
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "b" / "new.png").string(), roots));
    EXPECT_FALSE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "bc").string(), roots));
    EXPECT_FALSE(QiroFileAccessPolicy::isAllowed((tmp / "a").string(), roots));
    EXPECT_FALSE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "b").string(), {}));
    // A root reached through a link is compared by its real path.
    fs::create_directory_symlink(tmp / "a" / "b", tmp / "alias");
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "b" / "c").string(), {(tmp / "alias").string()}));
}

TEST(QiroFileAccessPolicyTest, ReadFileWithoutRootsSkipsContainment) {
    test::TempDir tmp;
    writeWholeFile(tmp / "f.json", "{}");
    EXPECT_EQ(QiroFileAccessPolicy::readFile((tmp / "f.json").string(), std::nullopt), "{}");
    EXPECT_THROW(QiroFileAccessPolicy::readFile((tmp / "f.json").string(), std::vector<std::string>{"/nowhere"}),
                 ErrorException);
    writeWholeFile(tmp / "empty.png", "");
    EXPECT_EQ(QiroFileAccessPolicy::readFile((tmp / "empty.png").string(), std::vector<std::string>{tmp.path()}), "");
}

}  // namespace
}  // namespace qiro

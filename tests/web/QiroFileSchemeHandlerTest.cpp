#include "web/QiroFileSchemeHandler.h"

#include "core/FileIO.h"
#include "core/UrlText.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/RecordingUrlSchemeTask.h"
#include "platform/headless/StaticMimeTypes.h"
#include "support/HeldExecutor.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/RecordingReporter.h"
#include "support/TempDir.h"
#include "web/QiroFileAccessPolicy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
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

    // Reads, then delivers the answers on the main loop, until neither has work left (a large file takes
    // several rounds, one piece each).
    void settle() {
        do {
            reads.runAll();
            loop.runUntilIdle();
        } while (reads.pending() > 0);
    }

    test::TempDir tmp;
    MainLoop loop;
    ScopedMainLoop scoped;
    test::HeldExecutor reads;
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

    // A decoded newline cannot forge a second log line.
    auto forged = start(urlFor(outside) + "/x%0A[ERROR][App] forged");
    settle();
    EXPECT_EQ(forged->calls, std::vector<std::string>{"fail"});
    EXPECT_TRUE(logs.contains("[WARN][QiroFile] denied path=\"" + outside.string() + "/x\\n[ERROR][App] forged\""));
    EXPECT_FALSE(logs.containsSubstring("\n[ERROR][App] forged"));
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
    // A second name of the same file, as a hard link or a name its creation might leave, is the same file.
    fs::create_directories(tmp / "granted");
    fs::create_hard_link(base / "_qo_bookmark_secret", tmp / "granted" / "copy.png");
    auto viaHardLink = start(urlFor(tmp / "granted" / "copy.png"));
    settle();
    for (const auto& task : {secret, viaLink, viaHardLink}) {
        EXPECT_EQ(task->calls, std::vector<std::string>{"fail"});
        EXPECT_TRUE(task->data.empty());
    }
    EXPECT_TRUE(QiroFileAccessPolicy::isNotAllowedError(*viaHardLink->error));
}

TEST_F(SchemeFixture, BookmarkSecretIsNeverServedWhenAFolderIsSwappedForALink) {
    const std::string secretBytes = "the signing secret";
    writeWholeFile(base / "_qo_bookmark_secret", secretBytes);
    handler->addAllowedRoot(tmp.path().string());
    // A folder inside the grant holds a harmless file of the secret's name; between the path check and the open
    // the folder becomes a link to the base folder.
    const fs::path swap = tmp / "granted" / "swap";
    const fs::path real = tmp / "granted" / "real";
    const fs::path aside = tmp / "granted" / "aside";
    fs::create_directories(real);
    writeWholeFile(real / "_qo_bookmark_secret", "decoy");
    fs::create_directory_symlink(base, tmp / "granted" / "link");
    fs::rename(real, swap);
    auto task = start(urlFor(swap / "_qo_bookmark_secret"));
    ASSERT_EQ(reads.pending(), 1u) << "the path check passed";
    fs::rename(swap, real);
    fs::rename(tmp / "granted" / "link", swap);
    settle();
    ASSERT_EQ(task->calls, std::vector<std::string>{"fail"});
    EXPECT_TRUE(QiroFileAccessPolicy::isNotAllowedError(*task->error));

    // The same race left to the scheduler: a thread keeps swapping while requests are served on the shared queue.
    fs::rename(swap, aside);  // the link
    fs::rename(real, swap);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            std::error_code ec;
            fs::rename(swap, real, ec);
            fs::rename(aside, swap, ec);
            fs::rename(swap, aside, ec);
            fs::rename(real, swap, ec);
        }
    });
    auto racing = std::make_shared<QiroFileSchemeHandler>(
        QiroFileSchemeHandler::Context{[this] { return base; }, [this] { return data; }, {}, {}}, nullptr,
        QiroFileSchemeHandler::defaultReadQueue());
    racing->addAllowedRoot(tmp.path().string());
    size_t served = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
        for (int i = 0; i < 50; ++i) {
            tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(swap / "_qo_bookmark_secret")));
            racing->startTask(tasks.back());
        }
        ASSERT_TRUE(loop.runUntilIdle());
        for (const auto& t : tasks) {
            EXPECT_NE(t->data, secretBytes);
            if (t->data == "decoy") ++served;
        }
    }
    stop = true;
    swapper.join();
    RecordProperty("decoys_served", static_cast<int>(served));
}

TEST_F(SchemeFixture, GrantOfTheRootFolderServesEverythingButTheSecret) {
    writeWholeFile(base / "_qo_bookmark_secret", "key");
    fs::create_directories(tmp / "granted");
    fs::create_hard_link(base / "_qo_bookmark_secret", tmp / "granted" / "copy.png");
    handler->addAllowedRoot("/");
    auto outsideFile = start(urlFor(outside / "capture.png"));
    auto secret = start(urlFor(base / "_qo_bookmark_secret"));
    auto viaHardLink = start(urlFor(tmp / "granted" / "copy.png"));
    settle();
    EXPECT_EQ(outsideFile->data, "secret");
    EXPECT_EQ(secret->calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(viaHardLink->calls, std::vector<std::string>{"fail"});
}

// Makes a sparse file of the given size whose last bytes are `tail`.
void makeSparseFile(const fs::path& file, uint64_t size, const std::string& tail) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// The peak resident size of this process so far, in KiB.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The largest file one response serves, read whole without holding it.
TEST_F(SchemeFixture, HugeFileIsServedInBoundedPiecesWithBoundedMemory) {
    const fs::path huge = taskDir / "huge.png";
    const uint64_t size = QiroFileSchemeHandler::kMaxResponseBytes;
    const std::string tail = "the last bytes";
    makeSparseFile(huge, size, tail);
    // Served in a child process: a fault that reads the file whole cannot take the test runner with it, and the
    // peak resident size measures this request alone.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failures;
        {
            std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count from the current size
            const long before = peakResidentKiB();
            auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(huge), /*keepData=*/false);
            handler->startTask(task);
            size_t mostReadsQueued = 0;
            do {
                mostReadsQueued = std::max(mostReadsQueued, reads.pending());
                reads.runAll();
                loop.runUntilIdle();
            } while (reads.pending() > 0);
            const long grownKiB = peakResidentKiB() - before;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) failures += what + "; ";
            };
            check(task->calls == std::vector<std::string>{"response", "data", "finish"}, "calls");
            check(task->response && task->response->headers["Content-Length"] == std::to_string(size),
                  "content length");
            check(task->bytesReceived == size, "bytes received " + std::to_string(task->bytesReceived));
            check(task->tail.size() >= tail.size() && task->tail.substr(task->tail.size() - tail.size()) == tail,
                  "tail");
            check(*std::max_element(task->pieceSizes.begin(), task->pieceSizes.end()) <=
                      QiroFileSchemeHandler::kChunkSize,
                  "piece larger than the bound");
            check(mostReadsQueued == 1, "reads queued at once " + std::to_string(mostReadsQueued));
            check(grownKiB >= 0 && grownKiB < 64 * 1024, "peak resident size grew by " + std::to_string(grownKiB) + " KiB");
        }
        (void)!::write(pipeFds[1], failures.data(), failures.size());
        ::_exit(failures.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// A file over the limit of one response is refused once opened, before any response or read, whatever reads it:
// the page sees the failure, the log says why, and it is no access failure of the data folder.
TEST_F(SchemeFixture, FileOverTheResponseLimitIsRefusedUnread) {
    const fs::path huge = taskDir / "huge.png";
    makeSparseFile(huge, uint64_t{16} << 30, "end");
    const fs::path justOver = taskDir / "over.json";
    makeSparseFile(justOver, QiroFileSchemeHandler::kMaxResponseBytes + 1, "}");
    test::LogCapture logs;
    for (const auto& [file, paced] : {std::pair{huge, false}, std::pair{huge, true}, std::pair{justOver, true}}) {
        SCOPED_TRACE(file.filename().string() + (paced ? ", paced reader" : ""));
        auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false);
        if (paced) task->holdPieces();
        handler->startTask(task);
        settle();
        ASSERT_EQ(task->calls, std::vector<std::string>{"fail"});
        EXPECT_EQ(task->error->domain, QiroFileSchemeHandler::tooLargeError().domain);
        EXPECT_EQ(task->error->code, QiroFileSchemeHandler::tooLargeError().code);
        EXPECT_EQ(task->bytesReceived, 0u);
        EXPECT_TRUE(logs.contains("[WARN][QiroFile] refused path=" + file.string() + ": " +
                                  std::to_string(fs::file_size(file)) + " bytes, over the limit of " +
                                  std::to_string(QiroFileSchemeHandler::kMaxResponseBytes) + " bytes for one response"))
            << testing::PrintToString(logs.lines());
        EXPECT_EQ(handler->activeTaskCount(), 0u);
        EXPECT_EQ(handler->bytesInFlight(), 0u);
    }
    EXPECT_TRUE(reports.empty());
}

// Many requests at once whose readers take nothing (a page that holds its responses) hold at most
// kBytesInFlight between them; the others wait their turn, which comes as pieces are taken or requests end, and
// every file is then served whole.
TEST_F(SchemeFixture, BytesInFlightOverAllRequestsAreBounded) {
    constexpr size_t chunk = QiroFileSchemeHandler::kChunkSize;
    constexpr size_t requests = QiroFileSchemeHandler::kBytesInFlight / chunk + 4;
    const fs::path large = taskDir / "large.png";
    const uint64_t size = 5 * chunk + 3;
    makeSparseFile(large, size, "end");
    std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
    auto handedOver = [&] {
        uint64_t bytes = 0, untaken = 0;
        for (auto& task : tasks) {
            bytes += task->bytesReceived;
            untaken += task->untaken;
        }
        return std::pair{bytes, untaken};
    };
    for (size_t i = 0; i < requests; ++i) {
        tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(large), /*keepData=*/false));
        tasks.back()->holdPieces();
        handler->startTask(tasks.back());
    }
    settle();
    EXPECT_EQ(handedOver().first, QiroFileSchemeHandler::kBytesInFlight);
    EXPECT_EQ(handler->bytesInFlight(), QiroFileSchemeHandler::kBytesInFlight);
    const size_t served =
        static_cast<size_t>(std::count_if(tasks.begin(), tasks.end(), [](auto& task) { return !task->calls.empty(); }));
    EXPECT_LT(served, requests) << "some wait for room";
    EXPECT_GE(served, QiroFileSchemeHandler::kBytesInFlight / (QiroFileSchemeHandler::kPiecesAhead * chunk));

    // A request stopped while it waits, and one stopped holding pieces, give their room to the others.
    handler->stopTask(tasks.back());
    handler->stopTask(tasks.front());
    settle();
    EXPECT_LE(handler->bytesInFlight(), QiroFileSchemeHandler::kBytesInFlight);
    EXPECT_EQ(handler->bytesInFlight(), handedOver().second * chunk - tasks.front()->untaken * chunk);

    // Taking what comes serves every other request whole, never more than the bound in flight.
    for (size_t round = 0; round < 1000 && handler->activeTaskCount() > 0; ++round) {
        for (auto& task : tasks) task->takePieces(1);
        settle();
        ASSERT_LE(handler->bytesInFlight(), QiroFileSchemeHandler::kBytesInFlight);
    }
    for (size_t i = 1; i + 1 < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i]->calls, (std::vector<std::string>{"response", "data", "finish"})) << i;
        EXPECT_EQ(tasks[i]->bytesReceived, size) << i;
    }
    EXPECT_TRUE(tasks.back()->calls.empty());
    EXPECT_EQ(handler->activeTaskCount(), 0u);
    EXPECT_EQ(handler->bytesInFlight(), 0u);
}

// A page asking for many large files at once has kLargeResponseSlots of them streamed at a time: the others get
// nothing, not even their response, and hold no read until a slot is given back, which goes to them in the order
// they came, whether the response before was read to its end, stopped or left by its reader. Files up to the
// large size never wait for them.
TEST_F(SchemeFixture, LargeResponsesStreamAFewAtATimeAndSmallerOnesNeverWait) {
    constexpr size_t slots = QiroFileSchemeHandler::kLargeResponseSlots;
    constexpr uint64_t largeSize = QiroFileSchemeHandler::kLargeResponseBytes + 1;
    std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
    for (size_t i = 0; i < slots + 3; ++i) {
        const fs::path file = taskDir / ("large" + std::to_string(i) + ".bin");
        makeSparseFile(file, largeSize, "end of " + std::to_string(i));
        tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false));
        tasks.back()->holdPieces();
        handler->startTask(tasks.back());
    }
    // Which tasks have had anything: a response, data, an end.
    auto answered = [&] {
        std::vector<bool> result;
        for (const auto& task : tasks) result.push_back(!task->calls.empty());
        return result;
    };
    auto expectAnswered = [&](std::vector<bool> expected, const std::string& when) {
        EXPECT_EQ(answered(), expected) << when;
    };
    settle();
    std::vector<bool> expected(tasks.size(), false);
    for (size_t i = 0; i < slots; ++i) {
        expected[i] = true;
        EXPECT_EQ(tasks[i]->calls, (std::vector<std::string>{"response", "data"})) << i;
    }
    expectAnswered(expected, "at the start");
    EXPECT_EQ(handler->largeResponsesStreaming(), slots);
    EXPECT_EQ(handler->largeResponsesWaiting(), 3u);
    EXPECT_EQ(reads.pending(), 0u) << "nothing is read for those waiting";

    // Served whole beside them while their readers take nothing: an image, and a file of the large size itself.
    makeSparseFile(taskDir / "bound.bin", QiroFileSchemeHandler::kLargeResponseBytes, "bound");
    auto image = start(urlFor(taskDir / "capture.png"));
    auto bound = std::make_shared<RecordingUrlSchemeTask>(urlFor(taskDir / "bound.bin"), /*keepData=*/false);
    handler->startTask(bound);
    settle();
    EXPECT_EQ(image->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(image->data, this->image);
    EXPECT_EQ(bound->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(bound->bytesReceived, QiroFileSchemeHandler::kLargeResponseBytes);
    expectAnswered(expected, "beside the small ones");

    // The first read to its end, its reader having taken every piece, gives its slot to the first waiting.
    for (size_t round = 0; round < 100 && (tasks[0]->calls.back() != "finish" || tasks[0]->untaken > 0); ++round) {
        tasks[0]->takePieces(1);
        settle();
    }
    ASSERT_EQ(tasks[0]->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(tasks[0]->bytesReceived, largeSize);
    EXPECT_EQ(tasks[0]->tail.substr(tasks[0]->tail.size() - 8), "end of 0");
    expected[slots] = true;
    expectAnswered(expected, "after the first finished");
    EXPECT_EQ(tasks[slots]->calls, (std::vector<std::string>{"response", "data"}));
    EXPECT_EQ(tasks[slots]->response->headers.at("Content-Length"), std::to_string(largeSize));

    // One stopped while it waits never starts; a reader that leaves gives its slot to the next still waiting.
    handler->stopTask(tasks[slots + 1]);
    settle();
    expectAnswered(expected, "after a waiting one was stopped");
    tasks[slots]->leave();
    settle();
    expected[slots + 2] = true;
    expectAnswered(expected, "after a reader left");
    EXPECT_EQ(handler->largeResponsesWaiting(), 0u);

    // A stopped one gives its slot back too: a new large request streams at once.
    for (size_t i = 1; i < tasks.size(); ++i) handler->stopTask(tasks[i]);
    settle();
    EXPECT_EQ(handler->largeResponsesStreaming(), 0u);
    auto later = std::make_shared<RecordingUrlSchemeTask>(urlFor(taskDir / "large0.bin"), /*keepData=*/false);
    handler->startTask(later);
    settle();
    EXPECT_EQ(later->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(later->bytesReceived, largeSize);
    EXPECT_EQ(handler->activeTaskCount(), 0u);
    EXPECT_EQ(handler->largeResponsesStreaming(), 0u);
    EXPECT_EQ(handler->bytesInFlight(), 0u);
}

// A page holds at most one large response's slot: one that holds two large bodies unread (or hangs in a script)
// keeps its second waiting, and another page's large file streams whole beside it at once, ahead of that second.
// The held page's second streams once its first ends.
TEST_F(SchemeFixture, APageHoldingLargeBodiesNeverKeepsAnotherPagesLargeFileWaiting) {
    constexpr uint64_t largeSize = QiroFileSchemeHandler::kLargeResponseBytes + 1;
    constexpr uint64_t holder = 1, other = 2;
    std::vector<std::shared_ptr<RecordingUrlSchemeTask>> held;
    for (int i = 0; i < 2; ++i) {
        const fs::path file = taskDir / ("held" + std::to_string(i) + ".bin");
        makeSparseFile(file, largeSize, "held " + std::to_string(i));
        held.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false, holder));
        held.back()->holdPieces();
        handler->startTask(held.back());
    }
    settle();
    EXPECT_EQ(held[0]->calls, (std::vector<std::string>{"response", "data"}));
    EXPECT_TRUE(held[1]->calls.empty());
    EXPECT_EQ(handler->largeResponsesStreaming(), 1u);
    EXPECT_EQ(handler->largeResponsesWaiting(), 1u);

    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "a reader that tells its pace" : "a reader that takes every piece");
        const fs::path file = taskDir / "wanted.bin";
        makeSparseFile(file, 20 * QiroFileSchemeHandler::kChunkSize, "wanted");
        auto wanted = std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false, other);
        if (paced) wanted->holdPieces();
        handler->startTask(wanted);
        for (int round = 0; round < 100 && (wanted->calls.empty() || wanted->calls.back() != "finish"); ++round) {
            settle();
            wanted->takePieces(wanted->untaken);
        }
        settle();
        EXPECT_EQ(wanted->calls, (std::vector<std::string>{"response", "data", "finish"}));
        EXPECT_EQ(wanted->bytesReceived, 20 * QiroFileSchemeHandler::kChunkSize);
        EXPECT_EQ(wanted->tail.substr(wanted->tail.size() - 6), "wanted");
        EXPECT_TRUE(held[1]->calls.empty()) << "the held page's second took a slot";
    }

    held[0]->leave();
    settle();
    EXPECT_EQ(held[1]->calls, (std::vector<std::string>{"response", "data"}));
    EXPECT_EQ(handler->largeResponsesStreaming(), 1u);
    EXPECT_EQ(handler->largeResponsesWaiting(), 0u);
    held[1]->leave();
    settle();
    EXPECT_EQ(handler->largeResponsesStreaming(), 0u);
    EXPECT_EQ(handler->bytesInFlight(), 0u);
    EXPECT_EQ(handler->activeTaskCount(), 0u);
}

// A reader that tells its pace keeps the last pieces of a body after its finish (WebKit's loader passes them on to
// the page's process later): the request stays, counting them in flight and holding its slot, until the reader has
// taken them all or left; only then does a waiting large response start.
TEST_F(SchemeFixture, FinishedResponseHoldsItsSlotUntilItsReaderTookEveryPiece) {
    constexpr size_t slots = QiroFileSchemeHandler::kLargeResponseSlots;
    constexpr size_t chunk = QiroFileSchemeHandler::kChunkSize;
    constexpr uint64_t largeSize = QiroFileSchemeHandler::kLargeResponseBytes + 5;
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the reader leaves" : "the reader takes every piece");
        std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
        for (size_t i = 0; i <= slots; ++i) {
            const fs::path file = taskDir / ("held" + std::to_string(i) + ".bin");
            makeSparseFile(file, largeSize, "end");
            tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false));
            tasks.back()->holdPieces();
            handler->startTask(tasks.back());
        }
        settle();
        auto& first = tasks.front();
        auto& waiting = tasks.back();
        // The first is read to its finish, taking every piece but the last two.
        for (size_t round = 0; round < 100 && first->calls.back() != "finish"; ++round) {
            first->takePieces(first->untaken > 1 ? 1 : 0);
            settle();
        }
        ASSERT_EQ(first->calls, (std::vector<std::string>{"response", "data", "finish"}));
        ASSERT_EQ(first->untaken, 2u);
        EXPECT_EQ(first->pieceSizes.back(), 5u);
        EXPECT_EQ(handler->largeResponsesStreaming(), slots);
        EXPECT_TRUE(waiting->calls.empty()) << "a slot given back before the reader took the last pieces";
        EXPECT_EQ(handler->activeTaskCount(), slots + 1);
        // The slots streaming besides the first hold two whole pieces each.
        EXPECT_EQ(handler->bytesInFlight(), chunk + 5 + (slots - 1) * 2 * chunk);

        if (leaves) {
            first->leave();
        } else {
            first->takePieces(1);
            settle();
            EXPECT_TRUE(waiting->calls.empty()) << "a slot given back before the reader took the last piece";
            first->takePieces(1);
        }
        settle();
        EXPECT_EQ(waiting->calls, (std::vector<std::string>{"response", "data"}));
        EXPECT_EQ(handler->activeTaskCount(), slots);
        EXPECT_EQ(handler->largeResponsesStreaming(), slots);
        for (auto& task : tasks) handler->stopTask(task);
        settle();
        EXPECT_EQ(handler->bytesInFlight(), 0u);
        EXPECT_EQ(handler->largeResponsesStreaming(), 0u);
    }
}

// A handler that goes away with large responses streaming and waiting lets go of every task.
TEST_F(SchemeFixture, HandlerGoneReleasesWaitingLargeResponses) {
    const fs::path file = taskDir / "large.bin";
    makeSparseFile(file, QiroFileSchemeHandler::kLargeResponseBytes + 1, "end");
    std::vector<std::shared_ptr<RecordingUrlSchemeTask>> tasks;
    for (size_t i = 0; i < QiroFileSchemeHandler::kLargeResponseSlots + 2; ++i) {
        tasks.push_back(std::make_shared<RecordingUrlSchemeTask>(urlFor(file), /*keepData=*/false));
        tasks.back()->holdPieces();
        handler->startTask(tasks.back());
    }
    settle();
    ASSERT_EQ(handler->largeResponsesWaiting(), 2u);
    handler.reset();
    settle();
    for (const auto& task : tasks) EXPECT_EQ(task.use_count(), 1);
}

TEST_F(SchemeFixture, StoppedTaskStopsTheReading) {
    const fs::path large = taskDir / "large.png";
    makeSparseFile(large, 3 * QiroFileSchemeHandler::kChunkSize + 10, "end");
    for (const bool pieceOnItsWay : {false, true}) {
        SCOPED_TRACE(pieceOnItsWay ? "stopped while a piece is on its way" : "stopped while the next read waits");
        auto task = start(urlFor(large));
        reads.runAll();
        if (pieceOnItsWay) {
            handler->stopTask(task);
            loop.runUntilIdle();
            EXPECT_TRUE(task->calls.empty());
        } else {
            loop.runUntilIdle();
            EXPECT_EQ(task->pieceSizes, std::vector<size_t>{QiroFileSchemeHandler::kChunkSize});
            ASSERT_EQ(reads.pending(), 1u) << "the next read waits for the piece to be handed over";
            handler->stopTask(task);
            reads.runAll();
            loop.runUntilIdle();
        }
        EXPECT_EQ(reads.pending(), 0u) << "no read after the stop";
        EXPECT_LE(task->pieceSizes.size(), 1u);
        EXPECT_EQ(handler->activeTaskCount(), 0u);
    }
}

// A reader that tells its pace holds the reads back: once it is kPiecesAhead pieces behind nothing is read until
// it takes one, and taking them as they come serves the whole file in order.
TEST_F(SchemeFixture, SlowReaderHoldsTheReadsBack) {
    constexpr size_t ahead = QiroFileSchemeHandler::kPiecesAhead;
    const fs::path large = taskDir / "large.png";
    const uint64_t size = 64 * QiroFileSchemeHandler::kChunkSize + 10;
    makeSparseFile(large, size, "the end");
    auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(large), /*keepData=*/false);
    task->holdPieces();
    handler->startTask(task);
    settle();
    EXPECT_EQ(task->pieceSizes.size(), ahead) << "pieces handed over to a reader that takes none";
    EXPECT_EQ(reads.pending(), 0u);
    EXPECT_EQ(handler->activeTaskCount(), 1u) << "a held-back request is still open";

    ASSERT_EQ(task->takePieces(1), 1u);
    settle();
    EXPECT_EQ(task->pieceSizes.size(), ahead + 1) << "one piece taken, one more read";
    EXPECT_EQ(task->untaken, ahead);

    size_t mostUntaken = 0;
    for (size_t round = 0; round < 200 && task->calls.back() == "data"; ++round) {
        task->takePieces(1);
        settle();
        mostUntaken = std::max(mostUntaken, task->untaken);
    }
    ASSERT_EQ(task->calls, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_LE(mostUntaken, ahead);
    EXPECT_EQ(task->bytesReceived, size);
    EXPECT_EQ(task->tail.substr(task->tail.size() - 7), "the end");
    EXPECT_EQ(handler->activeTaskCount(), 1u) << "ended before the reader took the last pieces";
    task->takePieces(ahead);
    settle();
    EXPECT_EQ(handler->activeTaskCount(), 0u);
    EXPECT_EQ(handler->bytesInFlight(), 0u);
}

// A reader that goes away ends the reads, whether the next read waits for it or is already on its way; what it
// would take later changes nothing.
TEST_F(SchemeFixture, ReaderThatLeavesEndsTheReads) {
    const fs::path large = taskDir / "large.png";
    makeSparseFile(large, 64 * QiroFileSchemeHandler::kChunkSize, "end");
    for (const bool readOnItsWay : {false, true}) {
        SCOPED_TRACE(readOnItsWay ? "left while a read is on its way" : "left while the reads wait for it");
        auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(large), /*keepData=*/false);
        task->holdPieces();
        handler->startTask(task);
        settle();
        if (readOnItsWay) {
            task->takePieces(1);
            loop.runUntilIdle();
            ASSERT_EQ(reads.pending(), 1u);
        }
        const size_t handedOver = task->pieceSizes.size();
        task->leave();
        settle();
        EXPECT_EQ(handler->activeTaskCount(), 0u);
        task->takePieces(QiroFileSchemeHandler::kPiecesAhead);
        settle();
        EXPECT_EQ(reads.pending(), 0u) << "no read after the reader left";
        EXPECT_EQ(task->pieceSizes.size(), handedOver);
        EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data"})) << "neither finished nor failed";
    }
}

TEST_F(SchemeFixture, FileThatShrinksWhileServedFailsAfterItsResponse) {
    const fs::path large = taskDir / "large.png";
    makeSparseFile(large, 2 * QiroFileSchemeHandler::kChunkSize + 10, "end");
    auto task = start(urlFor(large));
    reads.runAll();
    loop.runUntilIdle();
    fs::resize_file(large, QiroFileSchemeHandler::kChunkSize);
    settle();
    ASSERT_EQ(task->calls, (std::vector<std::string>{"response", "data", "fail"}));
    EXPECT_EQ(task->bytesReceived, QiroFileSchemeHandler::kChunkSize);
    EXPECT_EQ(task->error->domain, QiroFileAccessPolicy::changedWhileReadingError().domain);
    EXPECT_EQ(task->error->code, QiroFileAccessPolicy::changedWhileReadingError().code);
}

// Type lookups that fail the way a fault or an exhausted memory would.
class ThrowingMimeTypes final : public MimeTypes {
public:
    explicit ThrowingMimeTypes(bool outOfMemory) : outOfMemory_(outOfMemory) {}
    std::optional<std::string> preferredMimeType(const std::string&) const override {
        if (outOfMemory_) throw std::bad_alloc();
        throw std::runtime_error("lookup broke");
    }

private:
    bool outOfMemory_;
};

TEST_F(SchemeFixture, AnyExceptionOnTheReadWorkerFailsTheTask) {
    writeWholeFile(taskDir / "font.woff2", "font");
    struct Case {
        bool outOfMemory;
        std::string domain;
        int code;
    };
    const Error readFailed = QiroFileSchemeHandler::readFailedError("");
    for (const auto& c : {Case{false, readFailed.domain, readFailed.code}, Case{true, "POSIX", ENOMEM}}) {
        auto scheme = std::make_shared<QiroFileSchemeHandler>(
            QiroFileSchemeHandler::Context{[this] { return base; }, [this] { return data; }, {}, {}},
            std::make_shared<ThrowingMimeTypes>(c.outOfMemory), reads);
        test::LogCapture logs;
        auto task = std::make_shared<RecordingUrlSchemeTask>(urlFor(taskDir / "font.woff2"));
        scheme->startTask(task);
        settle();
        ASSERT_EQ(task->calls, std::vector<std::string>{"fail"}) << c.domain;
        EXPECT_EQ(task->error->domain, c.domain);
        EXPECT_EQ(task->error->code, c.code);
        EXPECT_TRUE(logs.containsSubstring("[WARN][QiroFile] read failed " + (taskDir / "font.woff2").string()));
        EXPECT_EQ(scheme->activeTaskCount(), 0u);
    }
}

// Runs a hook at each lookup, on the read worker between the file's opening and its reading.
class HookedMimeTypes final : public MimeTypes {
public:
    explicit HookedMimeTypes(std::function<void()> hook) : hook_(std::move(hook)) {}
    std::optional<std::string> preferredMimeType(const std::string&) const override {
        hook_();
        return std::nullopt;
    }

private:
    std::function<void()> hook_;
};

// A read that fails after its reader left (the person pressed Escape and the session's folder went with the
// overlay page) is no failure: nothing is logged, nothing goes to the access check, the task hears nothing.
TEST_F(SchemeFixture, ReadFailingAfterItsReaderLeftIsNoFailure) {
    writeWholeFile(taskDir / "still.woff2", "pixels");
    std::shared_ptr<RecordingUrlSchemeTask> task;
    std::shared_ptr<QiroFileSchemeHandler> scheme;
    auto hooked = std::make_shared<HookedMimeTypes>([&] {
        task->leave();
        loop.runUntilIdle();  // the reader's signal reaches the handler meanwhile
        throw std::runtime_error("the file went away");
    });
    QiroFileSchemeHandler::Context context{[this] { return base; }, [this] { return data; }, {}, {}};
    context.readFailureCheck = [this](const fs::path& file, const Error& e) { reports.push_back({file, e}); };
    scheme = std::make_shared<QiroFileSchemeHandler>(context, hooked, reads);
    test::LogCapture logs;
    task = std::make_shared<RecordingUrlSchemeTask>(urlFor(taskDir / "still.woff2"));
    task->holdPieces();
    scheme->startTask(task);
    settle();
    EXPECT_TRUE(task->calls.empty());
    EXPECT_FALSE(logs.containsSubstring("read failed"));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(scheme->activeTaskCount(), 0u);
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
TEST_F(SchemeFixture, HostContextReportsOnlyWhatTheLenientRuleAllows) {
    auto settings = std::make_shared<SettingsService>(base, std::make_shared<RecordingEventSink>());
    auto paths = std::make_shared<PathService>(base, settings);
    auto reporter = std::make_shared<test::RecordingReporter>();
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
    EXPECT_TRUE(reporter->reports().empty());
    // The web folder and the temporary folder are served; the data folder follows the setting.
    writeWholeFile(tmp / "web" / "index.html", "<html>");
    writeWholeFile(base / "_qo_tmp" / "t.png", "t");
    EXPECT_EQ(serve(tmp / "web" / "index.html")->data, "<html>");
    EXPECT_EQ(serve(base / "_qo_tmp" / "t.png")->data, "t");
    EXPECT_EQ(serve(taskDir / "capture.png")->data, image);
    // Once "captures" is gone, the same kind of failure is reported as a read failure.
    fs::rename(data / "captures", data / "moved");
    EXPECT_EQ(serve(taskDir / "capture.png")->calls, std::vector<std::string>{"fail"});
    ASSERT_EQ(reporter->reports().size(), 1u);
    EXPECT_EQ(reporter->reports()[0].operation, DataDirAccessOperation::read);
    EXPECT_EQ(reporter->reports()[0].file, taskDir / "capture.png");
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
    // The root folder holds every path.
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed((tmp / "a" / "bc").string(), {"/"}));
    EXPECT_TRUE(QiroFileAccessPolicy::isAllowed("/", {"/"}));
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

/*
 * Drives the recognition service from end to end: job order and timing logs, reading a task's
 * image from disk, building requests, the second attempt on the processor, cancelling and
 * deadlines, and the language listing. A typical test scripts what the recognizer will answer,
 * runs a job through the fixture, then compares the outcome with the requests the recognizer
 * received and the lines that were logged. Scripted answers are used up in the order they were
 * queued, and an empty queue yields a successful run with no text. Hooks attached to an answer run
 * in the middle of recognition, which is where tests move the clock or set the cancel flag.
 */
#include "OCRFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <fstream>
#include <regex>
#include <sys/stat.h>

using namespace qiro;
using namespace qiro::test;

namespace {

// Builds a file error to place beneath a recognition error, for cases where the cause decides the
// outcome.
std::shared_ptr<const Error> cocoa(int code) {
    return std::make_shared<Error>(RecognitionErrors::fileDomain, code, "file", nullptr, RecognitionErrors::type);
}

// Keeps log order, so an index into the result matches the order in which the runs happened.
std::vector<std::string> linesWith(const LogCapture& log, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

}  // namespace

TEST(OCRServiceFrame, FailureValuesAndErrors) {
    EXPECT_EQ(OCRService::rawValue(OCRService::Failure::imageUnavailable), "ocr_image_unavailable");
    EXPECT_EQ(OCRService::failureFromRawValue("ocr_engine_unavailable"), OCRService::Failure::engineUnavailable);
    // Matching is exact, including case.
    EXPECT_EQ(OCRService::failureFromRawValue("OCR_ENGINE_UNAVAILABLE"), std::nullopt);
    EXPECT_EQ(OCRService::failureFromRawValue(""), std::nullopt);
    // The failure's position becomes the error code and its raw value the description, and
    // failureOf has to find the way back from them.
    const Error e = OCRService::failureError(OCRService::Failure::engineUnavailable);
    EXPECT_EQ(e.domain, "qiro::OCRService::Failure");
    EXPECT_EQ(e.type, "qiro::OCRService::Failure");
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.description, "ocr_engine_unavailable");
    EXPECT_EQ(OCRService::failureOf(e), OCRService::Failure::engineUnavailable);
}

TEST(OCRServiceFrame, StageTimerRoundsDownAndRaisesToWarn) {
    LogCapture log;
    OCRFixture f;
    for (double seconds : {1.9999, 2.0}) {
        // The hook advances the clock while the run is in progress, so the measured stage lasts
        // exactly as long as the test says, whatever the real time.
        f.recognizer->enqueue({{}, std::nullopt, [&f, seconds] { f.clock.advance(seconds); }});
        // Starting from a whole number keeps 1000 + 2.0 - 1000 exact. Continuing from 1001.9999
        // could round the difference to just under 2000 ms and miss the warning limit.
        f.clock.now = 1000.0;
        auto out = f.recognizeMemory("en-US");
        ASSERT_FALSE(out.error);
    }
    // 1.9999 s is cut to 1999 ms and stays at INFO, while 2.0 s gives 2000 ms and becomes WARN.
    // Rounding to nearest would report 2000 for both.
    auto performLines = linesWith(log, "stage=perform_default elapsed_ms=");
    ASSERT_EQ(performLines.size(), 2u);
    EXPECT_NE(performLines[0].find("[INFO][OCR]"), std::string::npos);
    EXPECT_NE(performLines[0].find("elapsed_ms=1999"), std::string::npos);
    EXPECT_NE(performLines[1].find("[WARN][OCR]"), std::string::npos);
    EXPECT_NE(performLines[1].find("elapsed_ms=2000"), std::string::npos);
}

TEST(OCRServiceFrame, JobsRunInOrderOneAtATime) {
    OCRFixture f;
    // Needs no lock as long as jobs run one after another, and waiting on the futures makes the
    // writes visible before the test reads them.
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::future<void>> waits;
    for (int i = 0; i < 5; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        waits.push_back(p->get_future());
        f.service->perform(
            "n",
            [&, i](const std::string&) {
                // fetch_add returns the count before the addition, so anything but 0 means another
                // job was still inside.
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
                return Json(i);
            },
            [p](std::optional<Json>, std::exception_ptr) { p->set_value(); });
    }
    // All five must finish before the locals they refer to are read or go out of scope.
    for (auto& w : waits) w.get();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// ---- task image ----

class OCRTaskImage : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(captures); }
    // Lays out one task folder with its document and, unless told otherwise, a real PNG. The 12 by
    // 7 size differs from the 8 by 8 in-memory image, so a test can tell which one reached the
    // recognizer.
    void writeTask(const std::string& id, const std::string& document, bool withImage = true,
                   const std::string& imageName = "capture.png") {
        auto folder = captures / id;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "data.json") << document;
        if (withImage) {
            auto png = f.codec->encodePng(solidImage(12, 7, 200));
            std::ofstream(folder / imageName, std::ios::binary) << *png;
        }
    }
    // Must stay above captures, whose initial value is built from it.
    TempDir tmp;
    std::filesystem::path captures = tmp / "captures";
    OCRFixture f;
};

TEST_F(OCRTaskImage, RefusedTaskIdsAndFileNames) {
    writeTask("ok", R"({"base_image":{"filename":"a/b.png"}})");
    writeTask("empty", R"({"base_image":{"filename":""}})");
    writeTask("backslash", R"({"base_image":{"filename":"a\\b.png"}})");
    std::filesystem::create_directories(tmp / "outside");
    // The link target holds a readable document, so the "escape" task is refused for where it
    // leads and not because something is missing.
    std::ofstream(tmp / "outside" / "data.json") << "{}";
    std::filesystem::create_directory_symlink(tmp / "outside", captures / "escape");
    writeTask("linked", R"({"base_image":{"filename":"link.png"}})", false);
    std::ofstream(tmp / "secret.png") << "x";
    // The target exists here as well. The document and its file name are acceptable, which leaves
    // the resolved location as the only ground for refusal.
    std::filesystem::create_symlink(tmp / "secret.png", captures / "linked" / "link.png");

    struct Case {
        // One entry contains a zero byte and is built with an explicit length of 3; without it the
        // string would end after "a" and be a valid ID.
        std::string taskId;
        std::string message;
    } cases[] = {
        {"", "invalid OCR task ID"},
        {".", "invalid OCR task ID"},
        {"..", "invalid OCR task ID"},
        {"a/b", "invalid OCR task ID"},
        {"a\\b", "invalid OCR task ID"},
        {std::string("a\0b", 3), "invalid OCR task ID"},
        {"escape", "OCR task is outside captures directory"},
        {"ok", "invalid OCR filename"},
        {"empty", "invalid OCR filename"},
        {"backslash", "invalid OCR filename"},
        {"linked", "OCR file is outside task directory"},
    };
    for (const auto& c : cases) {
        auto out = f.recognizeTask(c.taskId, captures);
        EXPECT_EQ(out.argumentMessage(), c.message) << c.taskId;
    }
    // Every refusal has to come before the recognizer is asked for anything.
    EXPECT_TRUE(f.recognizer->requests().empty());
}

TEST_F(OCRTaskImage, UnreadableInputsAreImageUnavailable) {
    writeTask("...", "{}", false);                               // accepted name, no image
    writeTask("notjson", "{not json");                           // bad document
    writeTask("notimage", "{}", false);
    // The name is right but the content cannot be decoded, so this fails later than a missing file
    // would.
    std::ofstream(captures / "notimage" / "capture.png") << "not an image";
    writeTask("fifoimage", "{}", false);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A plain open would hang the job, and the test with it, instead of giving an error.
    ASSERT_EQ(::mkfifo((captures / "fifoimage" / "capture.png").c_str(), 0600), 0);
    std::filesystem::create_directories(captures / "fifodoc");
    // The same trap for the document, which is read before the image is chosen.
    ASSERT_EQ(::mkfifo((captures / "fifodoc" / "data.json").c_str(), 0600), 0);
    writeTask("dirimage", "{}", false);
    std::filesystem::create_directories(captures / "dirimage" / "capture.png");

    // "missing" has no folder at all. These IDs are well formed, so they end in a failure value
    // and not in an argument error.
    for (const std::string id : {"...", "notjson", "notimage", "fifoimage", "fifodoc", "dirimage", "missing"}) {
        auto out = f.recognizeTask(id, captures);
        EXPECT_EQ(out.failure(), OCRService::Failure::imageUnavailable) << id;
    }
    EXPECT_TRUE(f.recognizer->requests().empty());
}

TEST_F(OCRTaskImage, DocumentChoosesTheImage) {
    // A document that is valid JSON but lacks a usable string name falls back to capture.png; only
    // the last case names another file.
    struct Case {
        std::string document;
        std::string imageName;
    } cases[] = {
        {R"([1,2])", "capture.png"},
        {R"({"base_image":{"filename":3}})", "capture.png"},
        {R"({"base_image":"x.png"})", "capture.png"},
        {R"({"base_image":{"filename":"edited.png"}})", "edited.png"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "t" + std::to_string(n++);
        // The image is stored under the expected name alone, so looking for any other name would
        // fail the job.
        writeTask(id, c.document, true, c.imageName);
        f.recognizer->enqueue(ScriptedTextRecognizer::lines({line("hello")}));
        auto out = f.recognizeTask(id, captures);
        ASSERT_FALSE(out.error) << c.document;
        EXPECT_EQ((*out.result)["text"], "hello");
        // Width 12 shows that the picture decoded from the task folder is the one handed over.
        EXPECT_EQ(f.recognizer->images().back().width, 12);
    }
}

TEST_F(OCRTaskImage, FailedFileJobLogsTheFailingStageAndTheTotal) {
    LogCapture log;
    auto out = f.recognizeTask("missing", captures);
    EXPECT_EQ(out.failure(), OCRService::Failure::imageUnavailable);
    // Searching for "type=" picks the failure line of a stage; its timing line has "elapsed_ms="
    // in that place and is checked separately below.
    auto imageFail = linesWith(log, " stage=image type=");
    auto totalFail = linesWith(log, " stage=total_file type=");
    ASSERT_EQ(imageFail.size(), 1u);
    ASSERT_EQ(totalFail.size(), 1u);
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(imageFail[0].rfind("[WARN][OCR] id=", 0), 0u);
    // The image stage keeps the chain of the file error; the total stage sees the mapped failure.
    EXPECT_NE(imageFail[0].find("domain=NSCocoaErrorDomain code=260"), std::string::npos) << imageFail[0];
    EXPECT_NE(totalFail[0].find("domain=qiro::OCRService::Failure code=0"), std::string::npos) << totalFail[0];
    // Skips the three characters of "id=" and takes the eight of the job ID, which must tie
    // together all four lines of this job.
    const std::string id = imageFail[0].substr(imageFail[0].find("id=") + 3, 8);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}"))) << id;
    EXPECT_NE(totalFail[0].find("id=" + id), std::string::npos);
    // A stage that fails still logs its duration, once.
    EXPECT_EQ(linesWith(log, "id=" + id + " stage=image elapsed_ms=").size(), 1u);
    EXPECT_EQ(linesWith(log, "id=" + id + " stage=total_file elapsed_ms=").size(), 1u);
}

// ---- requests and runs ----

TEST(OCRServiceRun, RequestLanguages) {
    OCRFixture f;
    f.recognizer->setLanguages({"en-US", "zh-Hans", "de-DE"});
    struct Case {
        std::string language;
        // English is added after another language when the recognizer supports it, as for zh-Hans,
        // and is not listed twice when it is the language asked for.
        std::vector<std::string> languages;
        std::optional<std::string> refused;
    } cases[] = {
        {"en-US", {"en-US"}, std::nullopt},
        {"zh-Hans", {"zh-Hans", "en-US"}, std::nullopt},
        {"EN-us", {}, "unsupported OCR language"},
        {"fr-FR", {}, "unsupported OCR language"},
    };
    for (const auto& c : cases) {
        auto out = f.recognizeMemory(c.language);
        // A refused language surfaces as an argument error, so there is no new request to inspect.
        if (c.refused) {
            EXPECT_EQ(out.argumentMessage(), c.refused) << c.language;
            continue;
        }
        ASSERT_FALSE(out.error) << c.language;
        auto request = f.recognizer->requests().back();
        EXPECT_EQ(request.languages, c.languages);
        EXPECT_TRUE(request.usesLanguageCorrection);
        EXPECT_FALSE(request.automaticallyDetectsLanguage);
        EXPECT_EQ(request.level, RecognitionRequest::Level::accurate);
        EXPECT_EQ(request.interfaceLanguage, "en");
    }
    // With English gone from the supported list, nothing is appended and de-DE stands alone.
    f.recognizer->setLanguages({"de-DE"});
    ASSERT_FALSE(f.recognizeMemory("de-DE").error);
    EXPECT_EQ(f.recognizer->requests().back().languages, (std::vector<std::string>{"de-DE"}));

    ASSERT_FALSE(f.recognizeMemory("auto").error);
    EXPECT_TRUE(f.recognizer->requests().back().automaticallyDetectsLanguage);
    // Automatic detection is refused when the recognizer lacks it; no fixed language is put in its
    // place.
    f.recognizer->setSupportsAutomaticDetection(false);
    EXPECT_EQ(f.recognizeMemory("auto").argumentMessage(), "automatic OCR language detection is unavailable");
}

TEST(OCRServiceRun, ResultLinesTextAndTopLeftBounds) {
    OCRFixture f;
    // Nothing is scripted, so the run finds no text. The result still carries both keys, with an
    // empty string and an empty array.
    EXPECT_EQ(*f.recognizeMemory("en-US").result, (Json{{"text", ""}, {"lines", Json::array()}}));

    f.recognizer->enqueue(ScriptedTextRecognizer::lines(
        {line("first", 0.25f, {0.2, 0.1, 0.3, 0.2}), line("second", 1.0f, {0, 0.8, 1, 0.2})}));
    auto out = f.recognizeMemory("en-US");
    ASSERT_FALSE(out.error);
    const Json& r = *out.result;
    EXPECT_EQ(r["text"], "first\nsecond");
    ASSERT_EQ(r["lines"].size(), 2u);
    EXPECT_EQ(r["lines"][0]["text"], "first");
    EXPECT_DOUBLE_EQ(r["lines"][0]["confidence"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(r["lines"][0]["bounds"]["x"].get<double>(), 0.2);
    // Boxes arrive with the origin at the bottom left and leave with it at the top left: y = 1 -
    // (0.1 + 0.2) = 0.7.
    EXPECT_DOUBLE_EQ(r["lines"][0]["bounds"]["y"].get<double>(), 0.7);
    EXPECT_DOUBLE_EQ(r["lines"][0]["bounds"]["width"].get<double>(), 0.3);
    EXPECT_DOUBLE_EQ(r["lines"][0]["bounds"]["height"].get<double>(), 0.2);
    // The comparison allows only a few rounding units, which is next to nothing around zero. 1 -
    // (0.8 + 0.2) is exactly 0, but (1 - 0.8) - 0.2 leaves about -5.6e-17 and would fail.
    EXPECT_DOUBLE_EQ(r["lines"][1]["bounds"]["y"].get<double>(), 0.0);
}

TEST(OCRServiceRun, FirstFailuresRetryOrNot) {
    using E = ScriptedTextRecognizer;
    const std::string e5rt =
        "e5rtError(e5rt_execution_stream_operation_create_precompiled_compute_operation_with_options)";
    // The whole chain of causes counts, not just the outer error. Code 3 alone is not retried but
    // is when an engine failure lies beneath it; code 9 normally is, but not over a missing file;
    // and code 10 stays final even with a 9 below.
    struct Case {
        std::string name;
        Error first;
        // When true, the second scripted answer must reach the caller and the failure column is
        // unused.
        bool retried;
        std::optional<OCRService::Failure> failure;  // nothing: the first error unchanged
    } cases[] = {
        {"internal error", E::error(9), true, std::nullopt},
        {"invalid model", E::error(15), true, std::nullopt},
        {"accelerator compile", Error("com.apple.e5rt", 7, e5rt, nullptr, "E5RTError"), true, std::nullopt},
        {"engine failure beneath", E::error(3, std::make_shared<Error>(OCRService::failureError(
                                                   OCRService::Failure::engineUnavailable))),
         true, std::nullopt},
        {"internal over a missing file", E::error(9, cocoa(260)), false, OCRService::Failure::imageUnavailable},
        {"invalid image", E::error(13), false, OCRService::Failure::imageUnavailable},
        {"operation failed", E::error(3), false, std::nullopt},
        {"out of memory over internal", E::error(10, std::make_shared<Error>(E::error(9))), false, std::nullopt},
        {"cancelled", E::error(1), false, std::nullopt},
        {"timeout", E::error(20), false, std::nullopt},
    };
    for (const auto& c : cases) {
        LogCapture log;
        OCRFixture f;
        f.recognizer->enqueue(E::failure(c.first));
        // Queued in every case, so a retry that should not happen would show up as a success with
        // the text "again".
        f.recognizer->enqueue(E::lines({line("again")}));
        auto out = f.recognizeMemory("en-US");
        if (c.retried) {
            ASSERT_FALSE(out.error) << c.name;
            EXPECT_EQ((*out.result)["text"], "again");
            const auto requests = f.recognizer->requests();
            ASSERT_EQ(requests.size(), 2u);
            // The first attempt leaves the choice of device open; only the second pins the stage
            // to the processor.
            EXPECT_TRUE(requests[0].computeDevices.empty());
            EXPECT_EQ(requests[1].computeDevices.at("text_recognition"), ComputeDevice::cpu);
            EXPECT_EQ(linesWith(log, " retry=cpu").size(), 1u) << c.name;
            EXPECT_EQ(linesWith(log, " recovered=cpu remaining_session=cpu").size(), 1u);
            // Set once the processor has proved to work, and read by later runs.
            EXPECT_TRUE(f.service->prefersCPU());
        } else {
            EXPECT_EQ(f.recognizer->requests().size(), 1u) << c.name;
            EXPECT_TRUE(linesWith(log, "retry=cpu").empty()) << c.name;
            if (c.failure) {
                EXPECT_EQ(out.failure(), c.failure) << c.name;
            } else {
                // Errors that are neither retried nor mapped keep their domain and code, so the
                // caller sees what the recognizer reported.
                const Error e = out.error_();
                EXPECT_EQ(e.domain, c.first.domain) << c.name;
                EXPECT_EQ(e.code, c.first.code) << c.name;
            }
            EXPECT_FALSE(f.service->prefersCPU());
        }
    }
}

TEST(OCRServiceRun, RecoveryKeepsTheProcessorForLaterRuns) {
    LogCapture log;
    OCRFixture f;
    // Only the failure is queued. The retry meets an empty queue and therefore succeeds with no
    // text.
    f.recognizer->enqueue(ScriptedTextRecognizer::failure(ScriptedTextRecognizer::error(9)));
    ASSERT_FALSE(f.recognizeMemory("en-US").error);
    const auto retryLine = linesWith(log, " retry=cpu");
    const auto recovered = linesWith(log, " recovered=cpu");
    ASSERT_EQ(retryLine.size(), 1u);
    ASSERT_EQ(recovered.size(), 1u);
    // The prefix is 15 characters and the ID 8, so 24 takes in both and the character after them.
    // Equal IDs show that the retry belongs to the same job.
    EXPECT_EQ(retryLine[0].substr(0, 24), recovered[0].substr(0, 24));  // same "[WARN][OCR] id=XXXXXXXX"

    // Later runs are built for the processor and are not retried again.
    f.recognizer->enqueue(ScriptedTextRecognizer::failure(ScriptedTextRecognizer::error(9)));
    auto out = f.recognizeMemory("en-US");
    // The same code 9 that led to a retry before is now final, because the run was already on the
    // processor and there is nothing left to fall back to.
    EXPECT_EQ(out.failure(), OCRService::Failure::engineUnavailable);
    EXPECT_EQ(f.recognizer->requests().back().computeDevices.at("text_recognition"), ComputeDevice::cpu);
    EXPECT_EQ(linesWith(log, "stage=perform_cpu elapsed_ms=").size(), 1u);
    // The log covers both jobs, so a count still at one means the second job did not retry.
    EXPECT_EQ(linesWith(log, " retry=cpu").size(), 1u);
    // The failed first attempt, its retry and the single attempt of the second job.
    EXPECT_EQ(f.recognizer->requests().size(), 3u);
}

TEST(OCRServiceRun, FailedRetriesAndUnconfigurableStages) {
    using E = ScriptedTextRecognizer;
    struct Case {
        std::string name;
        // Prepares the recognizer before the job starts; the order of the enqueue calls is the
        // order of the attempts.
        std::function<void(OCRFixture&)> script;
        std::optional<OCRService::Failure> failure;
        int retryCode;  // when no failure: the code that reaches the caller
    } cases[] = {
        {"retry fails with internal error",
         [](OCRFixture& f) {
             f.recognizer->enqueue(E::failure(E::error(9)));
             f.recognizer->enqueue(E::failure(E::error(9)));
         },
         OCRService::Failure::engineUnavailable, 0},
        {"retry fails otherwise",
         [](OCRFixture& f) {
             f.recognizer->enqueue(E::failure(E::error(9)));
             // When the second attempt fails for a reason that is not an engine failure, its own
             // code 3 is reported and the first 9 is dropped.
             f.recognizer->enqueue(E::failure(E::error(3)));
         },
         std::nullopt, 3},
        {"a stage without the processor",
         [](OCRFixture& f) {
             // One stage that cannot use the processor is enough to rule out the retry, even
             // though the other could.
             f.recognizer->setComputeStages({{"detect", {ComputeDevice::cpu}}, {"recognize", {ComputeDevice::gpu}}});
             // With no second answer queued, an attempted retry would succeed on the empty queue.
             // Getting an engine failure thus shows that none was made.
             f.recognizer->enqueue(E::failure(E::error(9)));
         },
         OCRService::Failure::engineUnavailable, 0},
        {"no compute stages",
         [](OCRFixture& f) {
             f.recognizer->setComputeStages({});
             f.recognizer->enqueue(E::failure(E::error(9)));
         },
         OCRService::Failure::engineUnavailable, 0},
        {"stages cannot be read",
         [](OCRFixture& f) {
             // The error from reading the stages stays hidden: the caller gets the engine failure,
             // not code 3.
             f.recognizer->setComputeStagesError(E::error(3));
             f.recognizer->enqueue(E::failure(E::error(9)));
         },
         OCRService::Failure::engineUnavailable, 0},
    };
    for (const auto& c : cases) {
        OCRFixture f;
        c.script(f);
        auto out = f.recognizeMemory("en-US");
        if (c.failure) {
            EXPECT_EQ(out.failure(), c.failure) << c.name;
        } else {
            EXPECT_EQ(out.error_().code, c.retryCode) << c.name;
        }
        // A preference is kept only after a successful recovery; otherwise one bad run would tie
        // the later ones to the processor.
        EXPECT_FALSE(f.service->prefersCPU()) << c.name;
    }
}

TEST(OCRServiceRun, CancelAndDeadline) {
    struct Case {
        std::string name;
        // The flag is already set at submission, so the job must end before any request reaches
        // the recognizer.
        bool cancelBefore;
        std::function<void(OCRFixture&, std::atomic<bool>&)> during;
        int code;
    } cases[] = {
        {"cancelled while queued", true, nullptr, RecognitionErrors::requestCancelled},
        {"cancelled while running", false, [](OCRFixture&, std::atomic<bool>& flag) { flag = true; },
         RecognitionErrors::requestCancelled},
        {"past the deadline", false, [](OCRFixture& f, std::atomic<bool>&) { f.clock.advance(120.0); },
         RecognitionErrors::timeout},
    };
    for (const auto& c : cases) {
        OCRFixture f;
        auto flag = std::make_shared<std::atomic<bool>>(c.cancelBefore);
        // The scripted answer is a success, so an error can only come from the service checking
        // the flag or the clock around the run. The hook may refer to locals because the call
        // below blocks until the job is answered.
        if (c.during) f.recognizer->enqueue({{line("late")}, std::nullopt, [&f, flag, &c] { c.during(f, *flag); }});
        auto out = f.recognizeMemory("en-US", flag);
        const Error e = out.error_();
        EXPECT_EQ(e.domain, RecognitionErrors::domain) << c.name;
        // The limit itself counts as too late: starting at 100 and advancing by 120.0 already
        // gives a timeout.
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(f.recognizer->requests().size(), c.cancelBefore ? 0u : 1u) << c.name;
    }
    // 119.9 s is still within the deadline.
    OCRFixture f;
    f.recognizer->enqueue({{line("slow")}, std::nullopt, [&f] { f.clock.advance(119.9); }});
    EXPECT_FALSE(f.recognizeMemory("en-US").error);
}

// A run that neither returns nor asks for its control (an engine busy between two of its steps) is answered as
// soon as its deadline passes or it is cancelled, not when it ends; its late result is dropped, and the next job,
// which waits for the engine to be free, gets its own.
TEST(OCRServiceRun, ARunThatDoesNotReturnIsAnsweredAtTheDeadlineOrWhenCancelled) {
    // Opens at the latest when the case ends, so that nothing waits on it past the case.
    struct Gate {
        std::promise<void> promise;
        // A shared future can be copied into the hook and waited on in several places. It is made
        // from the promise, which must be declared first.
        std::shared_future<void> opened = promise.get_future().share();
        bool isOpen = false;
        void open() {
            // Setting a promise twice throws, and the destructor calls open() again after an
            // explicit one.
            if (!isOpen) promise.set_value();
            isOpen = true;
        }
        ~Gate() { open(); }
    };
    struct Case {
        std::string name;
        std::function<void(OCRFixture&, std::atomic<bool>&)> stop;
        int code;
    } cases[] = {
        {"deadline", [](OCRFixture& f, std::atomic<bool>&) { f.clock.advance(120.0); }, RecognitionErrors::timeout},
        {"cancelled", [](OCRFixture&, std::atomic<bool>& flag) { flag = true; }, RecognitionErrors::requestCancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OCRFixture f;
        // Declared after the fixture and so destroyed before it: if an assertion leaves the case
        // early, the blocked run is released before the service is torn down.
        Gate started, finish;
        f.recognizer->enqueue({{line("late")}, std::nullopt, [&started, released = finish.opened] {
                                   started.open();
                                   released.wait();
                               }});
        f.recognizer->enqueue(ScriptedTextRecognizer::lines({line("next")}));
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto answer = std::make_shared<std::promise<JobOutcome>>();
        auto answered = answer->get_future();
        // Called directly, since waitFor would block this thread and the test could never stop the
        // run.
        f.service->recognizeMemoryImage(
            solidImage(8, 8), "en-US",
            [answer](std::optional<Json> result, std::exception_ptr error) {
                answer->set_value({std::move(result), error});
            },
            flag);
        // The run must be inside its hook before it is stopped. Otherwise the clock could move
        // before the deadline is set, or the cancel would hit a job that is still queued.
        ASSERT_EQ(started.opened.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        c.stop(f, *flag);
        // The finish gate is still closed, so an answer arriving now cannot come from the run
        // ending. The 30 seconds are real time and turn a hang into a test failure, while the
        // deadline follows the manual clock.
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const JobOutcome out = answered.get();
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.error_().domain, RecognitionErrors::domain);
        EXPECT_EQ(out.error_().code, c.code);

        // Has to come before the next job, which waits for the engine and would otherwise block
        // this thread for good.
        finish.open();
        const auto next = f.recognizeMemory("en-US");
        ASSERT_TRUE(next.result);
        // Getting "late" here would mean the abandoned run's result had leaked into the following
        // job.
        EXPECT_EQ((*next.result)["text"], "next");
    }
}

// ---- capabilities ----

TEST(OCRCapabilities, LanguagesLabelsAndDefault) {
    OCRFixture f;
    f.recognizer->setLanguages({"en-US", "zh-Hans", "zh-Hant"});
    // Labels are looked up by language and interface locale together. zh-Hant is given none, so
    // its code serves as the label.
    f.names->names[{"en-US", "de"}] = "Englisch (Vereinigte Staaten)";
    f.names->names[{"zh-Hans", "de"}] = "Chinesisch (vereinfacht)";
    auto out = f.capabilities("de");
    ASSERT_FALSE(out.error);
    EXPECT_EQ(*out.result, (Json{{"languages",
                                  {{{"value", "en-US"}, {"label", "Englisch (Vereinigte Staaten)"}},
                                   {{"value", "zh-Hans"}, {"label", "Chinesisch (vereinfacht)"}},
                                   {{"value", "zh-Hant"}, {"label", "zh-Hant"}}}},
                                 {"supportsAuto", true},
                                 {"defaultLanguage", "auto"}}));

    // While detection is available the default is "auto" whatever the locale; without it the
    // locale decides, and zh_TW leads to zh-Hant.
    f.recognizer->setSupportsAutomaticDetection(false);
    EXPECT_EQ((*f.capabilities("zh_TW").result)["defaultLanguage"], "zh-Hant");
    // An empty list is not an error, and the default is still en-US although it is not on offer.
    f.recognizer->setLanguages({});
    EXPECT_EQ(*f.capabilities("de").result,
              (Json{{"languages", Json::array()}, {"supportsAuto", false}, {"defaultLanguage", "en-US"}}));
}

TEST(OCRCapabilities, ListingFailuresAreMapped) {
    OCRFixture f;
    // Listing follows the same mapping as recognition: 15 becomes an engine failure, while 3
    // reaches the caller unchanged.
    f.recognizer->setLanguagesError(ScriptedTextRecognizer::error(15));
    EXPECT_EQ(f.capabilities("en").failure(), OCRService::Failure::engineUnavailable);
    f.recognizer->setLanguagesError(ScriptedTextRecognizer::error(3));
    EXPECT_EQ(f.capabilities("en").error_().code, 3);
}

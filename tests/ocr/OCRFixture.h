/*
 * Turns the service's asynchronous jobs into plain function calls, so that a test can ask for a
 * result and check it on the next line. Each helper starts one job, blocks until its completion
 * runs and hands back a JobOutcome holding either the JSON result or the exception. Tests script
 * the recognizer and move the clock before or during that call. The service shares the recognizer,
 * codec and names with the test, which can therefore change or inspect them between jobs.
 */
#pragma once
// A recognition service over the scripted recognizer, a manual clock and the real image codec, with helpers
// that wait for one job.
#include "ocr/OCRService.h"
#include "platform/headless/FixedLocaleNames.h"
#include "platform/headless/ScriptedTextRecognizer.h"
#include "platform/linux/LinuxImageCodec.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace qiro::test {

struct ManualClock {
    // Atomic because the service reads the time while a test or a scripted hook may be moving it
    // from another thread.
    std::atomic<double> now{100.0};
    void advance(double s) { now = now.load() + s; }
    // The returned function keeps a pointer to this object, so the clock has to outlive whatever
    // holds the function.
    OCRService::Clock clock() {
        return [this] { return now.load(); };
    }
};

struct JobOutcome {
    std::optional<Json> result;
    std::exception_ptr error;

    // The error value (fails the test when the job succeeded or failed with an argument error).
    Error error_() const {
        EXPECT_TRUE(error);
        // A null pointer is not passed on to errorOf: the expectation above records the failure
        // and the test goes on with an empty Error.
        return error ? OCRService::errorOf(error) : Error();
    }
    std::optional<std::string> argumentMessage() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const OCRArgumentError& e) {
            return e.what();
        } catch (...) {
            return std::nullopt;
        }
    }
    std::optional<OCRService::Failure> failure() const {
        if (!error) return std::nullopt;
        return OCRService::failureOf(OCRService::errorOf(error));
    }
};

inline JobOutcome waitFor(const std::function<void(OCRService::Completion)>& start) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto future = promise->get_future();
    start([promise](std::optional<Json> result, std::exception_ptr error) {
        promise->set_value({std::move(result), error});
    });
    // Waits without a time limit, so a job that never completes hangs the test.
    return future.get();
}

inline Image solidImage(int w, int h, uint8_t value = 255) {
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.assign(image.byteCount(), value);
    return image;
}

inline RecognizedLine line(std::string text, float confidence = 0.9f, NormalizedBox box = {0.1, 0.5, 0.5, 0.1}) {
    return RecognizedLine{std::move(text), confidence, box};
}

struct OCRFixture {
    std::shared_ptr<ScriptedTextRecognizer> recognizer = std::make_shared<ScriptedTextRecognizer>();
    std::shared_ptr<LinuxImageCodec> codec = std::make_shared<LinuxImageCodec>();
    std::shared_ptr<FixedLocaleNames> names = std::make_shared<FixedLocaleNames>();
    // Declared before the service, which is built from it and destroyed first.
    ManualClock clock;
    std::shared_ptr<OCRService> service =
        std::make_shared<OCRService>(recognizer, codec, names, [] { return std::string("en"); }, clock.clock());

    JobOutcome recognizeMemory(const std::string& language, OCRService::CancelFlag cancel = nullptr) {
        return waitFor([&](OCRService::Completion done) {
            service->recognizeMemoryImage(solidImage(8, 8), language, std::move(done), cancel);
        });
    }
    JobOutcome recognizeTask(const std::string& taskId, const std::filesystem::path& captures,
                             const std::string& language = "en-US") {
        return waitFor([&](OCRService::Completion done) {
            service->recognize(taskId, language, captures, std::move(done));
        });
    }
    JobOutcome capabilities(const std::string& locale) {
        return waitFor([&](OCRService::Completion done) { service->capabilities(locale, std::move(done)); });
    }
};

}  // namespace qiro::test

#pragma once
// The one owner of text recognition: every job runs as a named operation ("capabilities", "file", "memory") on one
// serial queue, with a short request id, each step timed and logged as a stage, failures described as one-line
// error chains. A run that fails on an accelerator is retried once on the processor, which is then kept for the
// rest of the process.
#include "core/Error.h"
#include "core/Json.h"
#include "core/SerialQueue.h"
#include "core/SharedInstance.h"
#include "platform/Image.h"
#include "platform/TextRecognizer.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qiro {

class LocaleNames;

// A caller's mistake (bad task id or file name, a path leaving its folder, an unsupported language); the page
// action answers it as invalid arguments with this message.
class OCRArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OCRService : public SharedInstance<OCRService> {
public:
    // The service's own failures; the raw values are interface string keys the OCR window shows.
    enum class Failure { imageUnavailable = 0, engineUnavailable = 1 };
    static constexpr const char* failureDomain = "qiro::OCRService::Failure";
    static std::string rawValue(Failure failure);
    // Exactly the two raw values.
    static std::optional<Failure> failureFromRawValue(std::string_view raw);
    // As an error: domain and type the failure type's name, code the case index, the raw value as description.
    static Error failureError(Failure failure);
    static std::optional<Failure> failureOf(const Error& error);

    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;
    static Clock steadyClock();
    // The interface language for automatic detection; called on the recognition queue.
    using InterfaceLanguage = std::function<std::string()>;
    // A job's result or its error; called on the recognition queue.
    using Completion = std::function<void(std::optional<Json> result, std::exception_ptr error)>;
    using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

    static constexpr double jobDeadlineSeconds = 120;
    // Task files larger than these are not read.
    static constexpr size_t maxDocumentBytes = size_t{16} << 20;
    static constexpr size_t maxImageBytes = size_t{512} << 20;

    OCRService(std::shared_ptr<TextRecognizer> recognizer, std::shared_ptr<ImageCodec> codec,
               std::shared_ptr<const LocaleNames> localeNames, InterfaceLanguage interfaceLanguage, Clock clock);
    OCRService(const OCRService&) = delete;
    OCRService& operator=(const OCRService&) = delete;

    // Runs the job on the queue as the named operation; `done` gets its result or its error unchanged.
    void perform(const std::string& operation, std::function<Json(const std::string& requestId)> job,
                 Completion done);

    // The operations: {"languages", "supportsAuto", "defaultLanguage"}; {"text", "lines"} of a task's image;
    // {"text", "lines"} of an image in memory. A set cancel flag stops the recognition (code 1).
    void capabilities(std::string locale, Completion done);
    void recognize(std::string taskId, std::string language, std::filesystem::path captures, Completion done,
                   CancelFlag cancel = nullptr);
    void recognizeMemoryImage(Image image, std::string language, Completion done, CancelFlag cancel = nullptr);

    // The jobs and their steps, on the queue.
    Json buildCapabilities(const std::string& requestId, const std::string& locale);
    Json recognizeTaskFile(const std::string& requestId, const std::string& taskId, const std::string& language,
                           const std::filesystem::path& captures, const CancelFlag& cancel);
    Json recognizeImage(const std::string& requestId, std::shared_ptr<const Image> image, const std::string& language,
                        const CancelFlag& cancel);
    // The decoded base image of a task, its files opened once and read by this layer.
    Image loadTaskImage(const std::string& taskId, const std::filesystem::path& captures);
    static std::filesystem::path resolveTaskImagePath(const std::string& taskId, const std::filesystem::path& captures);
    static std::filesystem::path validatedTaskFilePath(const std::string& name,
                                                       const std::filesystem::path& taskFolder);
    RecognitionRequest makeRequest(const std::string& language);
    void configureCPU(RecognitionRequest& request);

    // Error rules over an error and the errors beneath it.
    static std::exception_ptr mapError(std::exception_ptr error);
    static bool isOCRImageError(const Error& error);
    static bool shouldRetryOnCPU(std::exception_ptr error);
    // The error value of any exception, for error chains.
    static Error errorOf(std::exception_ptr error);

    // Whether runs go straight to the processor (after a recovery by the retry); read on the queue.
    bool prefersCPU() const { return prefersCPU_; }

private:
    template <class F>
    auto measureStage(const std::string& stage, const std::string& id, F&& body) -> decltype(body());
    void logStageElapsed(const std::string& stage, const std::string& id, double start) const;
    void logStageFailure(const std::string& stage, const std::string& id, std::exception_ptr error) const;
    RecognitionRequest buildRequest(bool useCPU, const std::string& id, const std::string& language);
    Json runRecognition(std::shared_ptr<const Image> image, const std::string& language, const std::string& id,
                        const CancelFlag& cancel);
    std::vector<RecognizedLine> performStage(const std::string& stage, const std::string& id,
                                             const std::shared_ptr<const Image>& image,
                                             const RecognitionRequest& request, const RecognitionControl& control);
    // The recognizer's run on the engine queue, answered as soon as it ends or `control` says stop (then the
    // run is told to stop and its result dropped).
    std::vector<RecognizedLine> performWithin(const std::shared_ptr<const Image>& image,
                                              const RecognitionRequest& request, const RecognitionControl& control);

    std::shared_ptr<TextRecognizer> recognizer_;
    std::shared_ptr<ImageCodec> codec_;
    std::shared_ptr<const LocaleNames> localeNames_;
    InterfaceLanguage interfaceLanguage_;
    Clock clock_;
    bool prefersCPU_ = false;  // queue only
    // The recognizer's runs, one at a time. A job waits for its run only until its deadline or cancellation, so
    // a run that does not stop in time may still be ending here while the next job's run waits behind it.
    // Destroyed after the job queue: its destructor waits for such a run.
    SerialQueue engineQueue_{"com.hollwick.qiro.ocr.engine"};
    // Last, so it is destroyed first: its destructor waits for the jobs already queued.
    SerialQueue queue_{"com.hollwick.qiro.ocr"};
};

}  // namespace qiro

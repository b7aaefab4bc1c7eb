/*
 * Runs text recognition as queued jobs, each logged stage by stage under a short id and ending in
 * one completion with either JSON or an exception. A task image is located through its data.json
 * and decoded, while a memory image skips that step, and both then meet in runRecognition. That
 * builds a request, hands it to a second queue and watches the deadline and cancellation while it
 * waits. An engine failure may be retried on the CPU, and a successful retry sets prefersCPU_,
 * which sends later requests straight there. Failures are reduced to two public codes where the
 * error rules recognise them.
 */
#include "ocr/OCRService.h"

#include "core/ErrorChain.h"
#include "core/FileDescriptor.h"
#include "core/PathComponent.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "ocr/OCRLanguages.h"
#include "platform/LocaleNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace qiro {

namespace {

constexpr const char* kCategory = "OCR";
constexpr int kMaxChainEntries = 6;
// How often a job waiting for its run looks at its deadline and cancellation.
constexpr std::chrono::milliseconds kControlPollInterval{50};

// File errors with the codes the image-error rule reads.
namespace FileCode {
constexpr int readUnknown = 256;
constexpr int readNoPermission = 257;
constexpr int readNoSuchFile = 260;
constexpr int readTooLarge = 263;
}  // namespace FileCode

// A non-zero errno becomes the underlying error, so the log can show the system cause beneath the
// file code. Zero means the refusal was decided here, as for a file that is too large, and leaves
// no underlying error.
Error fileError(int code, const std::string& what, int err) {
    std::shared_ptr<const Error> posix = err ? std::make_shared<Error>(Error::fromErrno(err, what)) : nullptr;
    if (posix) {
        auto typed = std::make_shared<Error>(*posix);
        typed->type = "POSIXError";
        posix = typed;
    }
    return Error(RecognitionErrors::fileDomain, code, what, posix, RecognitionErrors::type);
}

// Reads a regular file whole through one descriptor: the last component is not followed, and a FIFO or device
// is refused without blocking on it.
std::string readTaskFile(const std::filesystem::path& path, size_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        const int code = err == ENOENT || err == ENOTDIR ? FileCode::readNoSuchFile
                         : err == EACCES || err == EPERM ? FileCode::readNoPermission
                                                         : FileCode::readUnknown;
        throw ErrorException(fileError(code, "cannot open " + path.filename().string(), err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw ErrorException(fileError(FileCode::readUnknown, "cannot inspect " + path.filename().string(), errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw ErrorException(fileError(FileCode::readUnknown, path.filename().string() + " is not a regular file", 0));
    }
    // Refuses an oversized file before reading it; a size equal to the limit passes. The limit is
    // given to the read as well, because the file can grow after fstat, and EFBIG from there maps
    // to the same code.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        throw ErrorException(fileError(FileCode::readTooLarge, path.filename().string() + " is too large", 0));
    }
    // Reads of a regular file never wait, so the non-blocking flag needs no clearing.
    int err = 0;
    auto bytes = readToEnd(fd.get(), &err, limit);
    if (!bytes) {
        const int code = err == EFBIG ? FileCode::readTooLarge : FileCode::readUnknown;
        throw ErrorException(fileError(code, "cannot read " + path.filename().string(), err));
    }
    return std::move(*bytes);
}

bool hasForbiddenNameCharacter(const std::string& name) {
    return !isSinglePathComponent(name) || name.find('\\') != std::string::npos;
}

// The path with symbolic links resolved and "." and ".." removed, as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    return std::filesystem::weakly_canonical(path).lexically_normal();
}

// Compares text, so both paths must already be resolved. The added slash keeps "/c/t10" from
// counting as inside "/c/t1", and the parent itself is not inside itself.
bool isInside(const std::filesystem::path& child, const std::filesystem::path& parent) {
    std::string prefix = parent.string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return child.string().rfind(prefix, 0) == 0 && child.string().size() > prefix.size();
}

// Goes from the outermost error inwards and stops after six entries, which bounds the work on a
// long chain. The pointers borrow from the error, so it must outlive the returned vector.
std::vector<const Error*> chainOf(const Error& error) {
    std::vector<const Error*> chain{&error};
    while (chain.size() < kMaxChainEntries && chain.back()->underlying) chain.push_back(chain.back()->underlying.get());
    return chain;
}

// The domain is compared together with the code because the same number means something else in
// another domain.
bool isVisionCode(const Error& e, std::initializer_list<int> codes) {
    return e.domain == RecognitionErrors::domain && std::find(codes.begin(), codes.end(), e.code) != codes.end();
}

Error recognizerError(int code, const std::string& description) {
    return Error(RecognitionErrors::domain, code, description, nullptr, RecognitionErrors::type);
}

Json resultJson(const std::vector<RecognizedLine>& lines) {
    Json out = Json::array();
    std::string text;
    for (const auto& line : lines) {
        // Tests the array and not the text, so a first line with empty text still gets its newline
        // before the second. No lines at all give an empty text and an empty array.
        if (!out.empty()) text += "\n";
        text += line.text;
        const float confidence = line.confidence;
        out.push_back(Json{{"text", line.text},
                           {"confidence", static_cast<double>(confidence)},
                           {"bounds",
                            {{"x", line.box.x},
                             {"y", 1.0 - (line.box.y + line.box.height)},
                             {"width", line.box.width},
                             {"height", line.box.height}}}});
    }
    return Json{{"text", text}, {"lines", out}};
}

}  // namespace

// ---- Failure ----

std::string OCRService::rawValue(Failure failure) {
    return failure == Failure::imageUnavailable ? "ocr_image_unavailable" : "ocr_engine_unavailable";
}

std::optional<OCRService::Failure> OCRService::failureFromRawValue(std::string_view raw) {
    if (raw == "ocr_image_unavailable") return Failure::imageUnavailable;
    if (raw == "ocr_engine_unavailable") return Failure::engineUnavailable;
    return std::nullopt;
}

Error OCRService::failureError(Failure failure) {
    return Error(failureDomain, static_cast<int>(failure), rawValue(failure), nullptr, failureDomain);
}

// The codes 0 and 1 are the numbers failureError casts from the enum, so the enum's values must
// stay in step with them. Another code in this domain is no known failure.
std::optional<OCRService::Failure> OCRService::failureOf(const Error& error) {
    if (error.domain != failureDomain) return std::nullopt;
    if (error.code == 0) return Failure::imageUnavailable;
    if (error.code == 1) return Failure::engineUnavailable;
    return std::nullopt;
}

// ---- frame ----

OCRService::Clock OCRService::steadyClock() {
    // A steady clock does not jump when the system time is changed, so stage times and the job
    // deadline stay meaningful. The unit is seconds, with fractions.
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

OCRService::OCRService(std::shared_ptr<TextRecognizer> recognizer, std::shared_ptr<ImageCodec> codec,
                       std::shared_ptr<const LocaleNames> localeNames, InterfaceLanguage interfaceLanguage,
                       Clock clock)
    : recognizer_(std::move(recognizer)),
      codec_(std::move(codec)),
      localeNames_(std::move(localeNames)),
      interfaceLanguage_(std::move(interfaceLanguage)),
      clock_(std::move(clock)) {
    // Tests the members, because the parameters have been moved from by now. The later methods use
    // all five without checking them again.
    if (!recognizer_ || !codec_ || !localeNames_ || !interfaceLanguage_ || !clock_) {
        throw std::invalid_argument("OCRService needs a recognizer, a codec, locale names, a language and a clock");
    }
}

void OCRService::perform(const std::string& operation, std::function<Json(const std::string&)> job,
                         Completion done) {
    // The start time is taken before queueing, so the "queue_" stage shows how long the job
    // waited. The id is made here too and ties together all the log lines of one request. The job
    // holds a plain pointer to this service, which must still exist when the job runs.
    const double start = clock_();
    const std::string id = makeUuid().substr(0, 8);
    queue_.async([this, operation, job = std::move(job), done = std::move(done), id, start] {
        logStageElapsed("queue_" + operation, id, start);
        std::optional<Json> result;
        std::exception_ptr error;
        try {
            result = measureStage("total_" + operation, id, [&] { return job(id); });
        } catch (...) {
            error = std::current_exception();
        }
        // Called on the queue, outside the try block. One of the two arguments is set: the result
        // when the job returned, the error when it threw.
        done(std::move(result), error);
    });
}

template <class F>
auto OCRService::measureStage(const std::string& stage, const std::string& id, F&& body) -> decltype(body()) {
    const double start = clock_();
    try {
        // A void result cannot be stored in a variable, so such bodies, configureCPU for one, need
        // their own branch. Both branches log the time after the body has finished.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            logStageElapsed(stage, id, start);
        } else {
            auto result = body();
            logStageElapsed(stage, id, start);
            return result;
        }
    } catch (...) {
        // Failure and elapsed time are both logged before the same exception goes on, so callers
        // can still tell its type. Callers that replace an error with a public code rely on this:
        // the original cause is already in the log.
        logStageFailure(stage, id, std::current_exception());
        logStageElapsed(stage, id, start);
        throw;
    }
}

void OCRService::logStageElapsed(const std::string& stage, const std::string& id, double start) const {
    const double elapsed = clock_() - start;
    // Two seconds or more is logged as a warning: 2.5 gives a warning with elapsed_ms=2500. A
    // clock that yields a non-finite difference is logged as 0, since converting such a value to
    // an integer is undefined.
    const bool slow = elapsed >= 2.0;  // false for NaN
    const long long ms = std::isfinite(elapsed) ? static_cast<long long>(elapsed * 1000) : 0;
    Logger::shared().log(slow ? Logger::LogLevel::warn : Logger::LogLevel::info, kCategory,
                         "id=" + id + " stage=" + stage + " elapsed_ms=" + std::to_string(ms));
}

void OCRService::logStageFailure(const std::string& stage, const std::string& id, std::exception_ptr error) const {
    logWarn(kCategory, "id=" + id + " stage=" + stage + " " + describeErrorChain(errorOf(error)));
}

Error OCRService::errorOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ErrorException& e) {
        return e.error();
    } catch (const OCRArgumentError& e) {
        return Error("qiro::OCRArgumentError", 0, e.what(), nullptr, "qiro::OCRArgumentError");
    } catch (const std::exception& e) {
        return Error("std", 0, e.what(), nullptr, typeid(e).name());
    } catch (...) {
        return Error("unknown", 0, "unknown error");
    }
}

// ---- error rules ----

bool OCRService::isOCRImageError(const Error& e) {
    if (e.domain == RecognitionErrors::domain) return e.code == 13 || e.code == 2 || e.code == 6;
    if (e.domain == RecognitionErrors::fileDomain) {
        static constexpr int codes[] = {4, 256, 260, 257, 259, 258, 263};
        return std::find(std::begin(codes), std::end(codes), e.code) != std::end(codes);
    }
    return failureOf(e) == Failure::imageUnavailable;
}

bool OCRService::shouldRetryOnCPU(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ErrorException& ex) {
        const auto chain = chainOf(ex.error());
        // The whole chain is searched for a veto before a reason to retry is looked for. A
        // recognizer error 9 with file error 260 beneath it is therefore not retried: the first
        // entry passes this loop, the second stops it. One loop doing both tests would have
        // answered yes at the outer error.
        for (const Error* e : chain) {
            if (isOCRImageError(*e) || isVisionCode(*e, {1, 10, 14, 5, 7, 4, 12, 16, 19})) return false;
        }
        for (const Error* e : chain) {
            if (failureOf(*e) == Failure::engineUnavailable || isE5rtCompileError(*e) || isVisionCode(*e, {9, 15}))
                return true;
        }
        return false;
    } catch (...) {
        // Argument errors veto; other exceptions carry no reason.
        return false;
    }
}

// An image error anywhere in the chain wins, then any error that would justify a CPU retry becomes
// engineUnavailable. Recognizer code 15 alone ends as "ocr_engine_unavailable". Everything else,
// argument errors included, is returned unchanged, so the caller still sees the specific reason.
std::exception_ptr OCRService::mapError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ErrorException& ex) {
        for (const Error* e : chainOf(ex.error())) {
            if (isOCRImageError(*e)) return std::make_exception_ptr(ErrorException(failureError(Failure::imageUnavailable)));
        }
        if (shouldRetryOnCPU(error)) {
            return std::make_exception_ptr(ErrorException(failureError(Failure::engineUnavailable)));
        }
        return error;
    } catch (...) {
        return error;
    }
}

// ---- capabilities ----

void OCRService::capabilities(std::string locale, Completion done) {
    perform("capabilities", [this, locale](const std::string& id) { return buildCapabilities(id, locale); },
            std::move(done));
}

Json OCRService::buildCapabilities(const std::string& id, const std::string& locale) {
    std::vector<std::string> supported;
    try {
        supported = measureStage("languages", id, [&] { return recognizer_->supportedLanguages(); });
    } catch (...) {
        std::rethrow_exception(mapError(std::current_exception()));
    }
    // With automatic detection the default is "auto", a value makeRequest accepts although it is
    // not in the language list. Otherwise the default is picked from the list for the given
    // locale.
    const bool supportsAuto = recognizer_->supportsAutomaticDetection();
    return Json{{"languages", ocrLanguageEntries(*localeNames_, locale, supported)},
                {"supportsAuto", supportsAuto},
                {"defaultLanguage", supportsAuto ? std::string("auto")
                                                 : defaultOCRLanguage(*localeNames_, locale, supported)}};
}

// ---- task image ----

void OCRService::recognize(std::string taskId, std::string language, std::filesystem::path captures,
                           Completion done, CancelFlag cancel) {
    perform(
        "file",
        [this, taskId, language, captures, cancel](const std::string& id) {
            return recognizeTaskFile(id, taskId, language, captures, cancel);
        },
        std::move(done));
}

void OCRService::recognizeMemoryImage(Image image, std::string language, Completion done, CancelFlag cancel) {
    // Moved into shared ownership so that the job and an engine run that outlasts it can hold the
    // same pixels without copying them.
    auto shared = std::make_shared<const Image>(std::move(image));
    perform(
        "memory",
        [this, shared, language, cancel](const std::string& id) {
            return recognizeImage(id, shared, language, cancel);
        },
        std::move(done));
}

Json OCRService::recognizeTaskFile(const std::string& id, const std::string& taskId, const std::string& language,
                                   const std::filesystem::path& captures, const CancelFlag& cancel) {
    std::shared_ptr<const Image> image;
    try {
        image =
            std::make_shared<const Image>(measureStage("image", id, [&] { return loadTaskImage(taskId, captures); }));
    } catch (const OCRArgumentError&) {
        throw;
    } catch (...) {
        throw ErrorException(failureError(Failure::imageUnavailable));
    }
    return runRecognition(std::move(image), language, id, cancel);
}

Json OCRService::recognizeImage(const std::string& id, std::shared_ptr<const Image> image, const std::string& language,
                                const CancelFlag& cancel) {
    return runRecognition(std::move(image), language, id, cancel);
}

Image OCRService::loadTaskImage(const std::string& taskId, const std::filesystem::path& captures) {
    const auto path = resolveTaskImagePath(taskId, captures);
    auto image = codec_->decodeData(readTaskFile(path, maxImageBytes));
    if (!image || image->empty()) throw ErrorException(failureError(Failure::imageUnavailable));
    return std::move(*image);
}

std::filesystem::path OCRService::resolveTaskImagePath(const std::string& taskId,
                                                       const std::filesystem::path& captures) {
    if (hasForbiddenNameCharacter(taskId)) throw OCRArgumentError("invalid OCR task ID");
    // The root is resolved first so that both sides of the containment test are free of links. A
    // task folder that is itself a link out of the captures directory then fails the test, even
    // though its name looked harmless.
    const auto root = resolved(captures);
    const auto taskFolder = resolved(root / taskId);
    if (!isInside(taskFolder, root)) throw OCRArgumentError("OCR task is outside captures directory");
    const auto document = validatedTaskFilePath("data.json", taskFolder);
    auto parsed = parseJson(readTaskFile(document, maxDocumentBytes));
    if (!parsed) {
        throw ErrorException(Error(RecognitionErrors::fileDomain, 259, "data.json is not JSON", nullptr,
                                   RecognitionErrors::type));
    }
    // The default stands when the document has no "base_image" object or its "filename" is not a
    // string. With captures "/c" and task "t1", a filename of "a.png" leads to "/c/t1/a.png", and
    // without one the path is "/c/t1/capture.png". A document that is missing or not JSON is an
    // error and does not fall back.
    std::string name = "capture.png";
    if (parsed->is_object()) {
        auto base = parsed->find("base_image");
        if (base != parsed->end() && base->is_object()) {
            auto file = base->find("filename");
            if (file != base->end() && file->is_string()) name = file->get<std::string>();
        }
    }
    return validatedTaskFilePath(name, taskFolder);
}

std::filesystem::path OCRService::validatedTaskFilePath(const std::string& name,
                                                        const std::filesystem::path& taskFolder) {
    if (hasForbiddenNameCharacter(name)) throw OCRArgumentError("invalid OCR filename");
    // The resolved path is what gets returned and opened. A link to another file inside the task
    // folder is thus accepted, although readTaskFile itself refuses to follow a link in the last
    // component.
    auto path = resolved(taskFolder / name);
    if (!isInside(path, taskFolder)) throw OCRArgumentError("OCR file is outside task directory");
    return path;
}

// ---- requests ----

RecognitionRequest OCRService::makeRequest(const std::string& language) {
    RecognitionRequest request;
    request.level = RecognitionRequest::Level::accurate;
    request.interfaceLanguage = interfaceLanguage_();
    // Queried before the "auto" branch, so a recognizer that cannot list its languages fails this
    // step in automatic mode as well.
    const auto supported = recognizer_->supportedLanguages();
    if (language == "auto") {
        if (!recognizer_->supportsAutomaticDetection()) {
            throw OCRArgumentError("automatic OCR language detection is unavailable");
        }
        request.automaticallyDetectsLanguage = true;
        request.usesLanguageCorrection = true;
        return request;
    }
    // The comparison is exact, including case, so callers must pass an identifier as the
    // capabilities list gives it.
    if (std::find(supported.begin(), supported.end(), language) == supported.end()) {
        throw OCRArgumentError("unsupported OCR language");
    }
    request.languages = {language};
    // English is added as a second language where the recognizer has it: "ja-JP" gives {"ja-JP",
    // "en-US"}, while "en-US" stays alone and is not listed twice.
    if (language != "en-US" && std::find(supported.begin(), supported.end(), "en-US") != supported.end()) {
        request.languages.push_back("en-US");
    }
    request.usesLanguageCorrection = true;
    return request;
}

// Takes a request that makeRequest has filled, because the recognizer is asked about that very
// request. Every stage must offer the CPU: if one of two stages lacks it, the call throws and the
// request keeps its former devices, since the choice is stored after the loop.
void OCRService::configureCPU(RecognitionRequest& request) {
    const auto stages = recognizer_->supportedComputeDevices(request);
    if (stages.empty()) throw ErrorException(failureError(Failure::engineUnavailable));
    std::map<std::string, ComputeDevice> chosen;
    for (const auto& [stage, devices] : stages) {
        if (std::find(devices.begin(), devices.end(), ComputeDevice::cpu) == devices.end()) {
            throw ErrorException(failureError(Failure::engineUnavailable));
        }
        chosen[stage] = ComputeDevice::cpu;
    }
    request.computeDevices = std::move(chosen);
}

RecognitionRequest OCRService::buildRequest(bool useCPU, const std::string& id, const std::string& language) {
    RecognitionRequest request;
    try {
        request = measureStage("languages", id, [&] { return makeRequest(language); });
    } catch (...) {
        std::rethrow_exception(mapError(std::current_exception()));
    }
    // Runs after the language step and outside its error mapping. Whatever goes wrong while
    // choosing the CPU is reported as engineUnavailable, whereas a refused language keeps its
    // argument error.
    if (useCPU) {
        try {
            measureStage("configure_cpu", id, [&] { configureCPU(request); });
        } catch (...) {
            throw ErrorException(failureError(Failure::engineUnavailable));
        }
    }
    return request;
}

std::vector<RecognizedLine> OCRService::performStage(const std::string& stage, const std::string& id,
                                                     const std::shared_ptr<const Image>& image,
                                                     const RecognitionRequest& request,
                                                     const RecognitionControl& control) {
    return measureStage(stage, id, [&] { return performWithin(image, request, control); });
}

std::vector<RecognizedLine> OCRService::performWithin(const std::shared_ptr<const Image>& image,
                                                      const RecognitionRequest& request,
                                                      const RecognitionControl& control) {
    // Shared with the run, which may outlive this call: it owns what it reads.
    struct Run {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::vector<RecognizedLine> lines;
        std::exception_ptr error;
        std::atomic<bool> abandoned{false};
    };
    auto run = std::make_shared<Run>();
    RecognitionControl runControl;
    // The run stops for either reason, the caller's cancellation or this method having given up on
    // it. Both are captured by value, because the run may ask after this call has returned.
    runControl.cancelled = [run, control] { return run->abandoned.load() || control.isCancelled(); };
    runControl.deadlinePassed = control.deadlinePassed;
    engineQueue_.async([recognizer = recognizer_, run, image, request, runControl] {
        std::vector<RecognizedLine> lines;
        std::exception_ptr error;
        // A run abandoned while it waited for the engine is not started.
        if (run->abandoned) return;
        try {
            lines = recognizer->perform(*image, request, runControl);
        } catch (...) {
            error = std::current_exception();
        }
        {
            // The result and the flag change under the mutex the waiter holds when it tests the
            // flag. Without it the waiter could see done before the lines were in place.
            std::lock_guard lock(run->mutex);
            run->lines = std::move(lines);
            run->error = error;
            run->done = true;
        }
        run->ended.notify_all();
    });
    // The recognizer asks the control only between its steps, which on a busy machine may be minutes apart:
    // the deadline and cancellation are watched here as well, and answered at once.
    for (;;) {
        {
            std::unique_lock lock(run->mutex);
            // The flag is tested first in each round, so a run that has finished is answered even
            // if the deadline passes in the same moment. Otherwise the wait ends after 50 ms and
            // the lock is released before the control is asked.
            if (run->ended.wait_for(lock, kControlPollInterval, [&] { return run->done; })) {
                if (run->error) std::rethrow_exception(run->error);
                return std::move(run->lines);
            }
        }
        if (control.isCancelled()) {
            // Set before throwing, so a waiting run is skipped and a started one is told to stop
            // when it next asks. A late result goes into the shared Run, where nobody reads it.
            run->abandoned = true;
            throw ErrorException(recognizerError(RecognitionErrors::requestCancelled, "cancelled"));
        }
        if (control.isPastDeadline()) {
            run->abandoned = true;
            throw ErrorException(recognizerError(RecognitionErrors::timeout, "recognition took too long"));
        }
    }
}

Json OCRService::runRecognition(std::shared_ptr<const Image> image, const std::string& language, const std::string& id,
                                const CancelFlag& cancel) {
    // The deadline counts from here, so waiting in the queue and loading the image do not use it
    // up. The first attempt and the CPU retry share the same control, and the retry gets just the
    // time that is left.
    const double jobStart = clock_();
    RecognitionControl control;
    if (cancel) control.cancelled = [cancel] { return cancel->load(); };
    // Owns its clock: an abandoned run may still ask it.
    control.deadlinePassed = [clock = clock_, jobStart] { return clock() - jobStart >= jobDeadlineSeconds; };
    // A request withdrawn while it waited in the queue is not started.
    if (control.isCancelled()) throw ErrorException(recognizerError(RecognitionErrors::requestCancelled, "cancelled"));

    RecognitionRequest request = buildRequest(prefersCPU_, id, language);
    std::vector<RecognizedLine> lines;
    try {
        lines = performStage(prefersCPU_ ? "perform_cpu" : "perform_default", id, image, request, control);
    } catch (...) {
        auto error = std::current_exception();
        // There is one retry at most, and none once the CPU is already in use. The decision needs
        // the original error, so mapping it to a public code comes after the test.
        if (prefersCPU_ || !shouldRetryOnCPU(error)) std::rethrow_exception(mapError(error));
        logWarn(kCategory, "id=" + id + " retry=cpu");
        RecognitionRequest retry;
        try {
            retry = measureStage("languages", id, [&] { return makeRequest(language); });
        } catch (...) {
            std::rethrow_exception(mapError(std::current_exception()));
        }
        try {
            measureStage("configure_cpu", id, [&] { configureCPU(retry); });
        } catch (...) {
            throw ErrorException(failureError(Failure::engineUnavailable));
        }
        try {
            lines = performStage("perform_cpu_retry", id, image, retry, control);
        } catch (...) {
            std::rethrow_exception(mapError(std::current_exception()));
        }
        // Reached after the CPU attempt has succeeded. If the retry fails too, the flag stays
        // false and the next request begins with the default devices again.
        prefersCPU_ = true;
        logWarn(kCategory, "id=" + id + " recovered=cpu remaining_session=cpu");
    }
    return resultJson(lines);
}

}  // namespace qiro

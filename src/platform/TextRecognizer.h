#pragma once
// Text recognition of an image held in memory: the languages a recognizer offers, whether it detects the language
// itself, the compute stages it runs with their devices, and one recognition run giving lines of text.
// Failures are thrown as ErrorException with the domains and codes below, which the recognition service reads.
#include "platform/Image.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qiro {

// Error domains and codes of recognizers.
namespace RecognitionErrors {
inline constexpr const char* domain = "VNErrorDomain";
inline constexpr const char* fileDomain = "NSCocoaErrorDomain";
inline constexpr const char* type = "NSError";
inline constexpr int requestCancelled = 1;
inline constexpr int invalidFormat = 2;
inline constexpr int operationFailed = 3;
inline constexpr int outOfBounds = 4;
inline constexpr int invalidOption = 5;
inline constexpr int ioError = 6;
inline constexpr int missingOption = 7;
inline constexpr int internalError = 9;
inline constexpr int outOfMemory = 10;
inline constexpr int invalidOperation = 12;
inline constexpr int invalidImage = 13;
inline constexpr int invalidArgument = 14;
inline constexpr int invalidModel = 15;
inline constexpr int unsupportedRevision = 16;
inline constexpr int unsupportedRequest = 19;
inline constexpr int timeout = 20;
}  // namespace RecognitionErrors

enum class ComputeDevice { cpu, gpu, neuralEngine };

struct RecognitionRequest {
    enum class Level { accurate, fast };
    Level level = Level::accurate;
    // The languages to recognize, in order of preference; ignored when `automaticallyDetectsLanguage`.
    std::vector<std::string> languages;
    bool automaticallyDetectsLanguage = false;
    // Corrects words against the languages' word lists.
    bool usesLanguageCorrection = true;
    // The device chosen per compute stage; a stage not named runs where the recognizer decides.
    std::map<std::string, ComputeDevice> computeDevices;
    // The interface language ("de", "zh-Hant", ...), which automatic detection prefers among equal candidates.
    std::string interfaceLanguage;
};

// A rectangle as fractions of the image, origin at the bottom left.
struct NormalizedBox {
    double x = 0, y = 0, width = 0, height = 0;
};

struct RecognizedLine {
    std::string text;
    float confidence = 0;  // 0...1
    NormalizedBox box;
};

// Asked often during a run: a run stops with code 1 once `cancelled` answers true and with code 20 once
// `deadlinePassed` does. Either may be empty (never).
struct RecognitionControl {
    std::function<bool()> cancelled;
    std::function<bool()> deadlinePassed;
    bool isCancelled() const { return cancelled && cancelled(); }
    bool isPastDeadline() const { return deadlinePassed && deadlinePassed(); }
};

// A recognizer's runs (`perform`) come one at a time; the other members may be called meanwhile from another
// thread. Its members may block.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The language identifiers ("en-US", "zh-Hans", ...) in the recognizer's order; throws ErrorException.
    virtual std::vector<std::string> supportedLanguages() = 0;
    virtual bool supportsAutomaticDetection() = 0;
    // Each compute stage of a request with the devices it can run on; throws ErrorException.
    virtual std::map<std::string, std::vector<ComputeDevice>> supportedComputeDevices(
        const RecognitionRequest& request) = 0;
    // The lines of text in the image in reading order; throws ErrorException.
    virtual std::vector<RecognizedLine> perform(const Image& image, const RecognitionRequest& request,
                                                const RecognitionControl& control) = 0;
};

}  // namespace qiro

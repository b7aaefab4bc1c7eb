/*
 * Plays back scripted answers in place of real text recognition. Setters and queued runs fill the
 * script, the overrides read it, and both sides share one mutex, so a script can change while
 * another thread recognizes. A recognition takes the oldest queued run, lets its hook act, and
 * then ends in a cancellation, a timeout, the scripted error or the scripted lines, in that order
 * of precedence.
 */
#include "platform/headless/ScriptedTextRecognizer.h"

namespace qiro {

Error ScriptedTextRecognizer::error(int code, std::shared_ptr<const Error> underlying) {
    return Error(RecognitionErrors::domain, code, "recognizer error " + std::to_string(code), std::move(underlying),
                 RecognitionErrors::type);
}

std::vector<std::string> ScriptedTextRecognizer::supportedLanguages() {
    std::lock_guard lock(mutex_);
    // Counted before the scripted error is thrown, so failed queries show up in languageQueries()
    // too.
    ++languageQueries_;
    if (languagesError_) throw ErrorException(*languagesError_);
    return languages_;
}

bool ScriptedTextRecognizer::supportsAutomaticDetection() {
    std::lock_guard lock(mutex_);
    return supportsAuto_;
}

std::map<std::string, std::vector<ComputeDevice>> ScriptedTextRecognizer::supportedComputeDevices(
    const RecognitionRequest&) {
    std::lock_guard lock(mutex_);
    if (stagesError_) throw ErrorException(*stagesError_);
    return stages_;
}

std::vector<RecognizedLine> ScriptedTextRecognizer::perform(const Image& image, const RecognitionRequest& request,
                                                            const RecognitionControl& control) {
    // With nothing queued this stays default-built, and the recognition succeeds with no lines.
    Run run;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the first cancellation check, so a cancelled call still leaves its
        // request and image and still uses up a run. Both are pushed under one lock, which keeps
        // equal indexes paired.
        requests_.push_back(request);
        images_.push_back(image);
        if (!runs_.empty()) {
            run = std::move(runs_.front());
            runs_.pop_front();
        }
    }
    if (control.isCancelled()) throw ErrorException(error(RecognitionErrors::requestCancelled));
    // Called with the mutex released: the hook may call enqueue() or a setter, which would
    // deadlock on the non-recursive mutex otherwise.
    if (run.during) run.during();
    if (control.isCancelled()) throw ErrorException(error(RecognitionErrors::requestCancelled));
    if (control.isPastDeadline()) throw ErrorException(error(RecognitionErrors::timeout));
    if (run.error) throw ErrorException(*run.error);
    return run.lines;
}

void ScriptedTextRecognizer::setLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}
// An empty optional clears the error, and the stored languages are answered again.
void ScriptedTextRecognizer::setLanguagesError(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    languagesError_ = std::move(error);
}
void ScriptedTextRecognizer::setSupportsAutomaticDetection(bool supported) {
    std::lock_guard lock(mutex_);
    supportsAuto_ = supported;
}
void ScriptedTextRecognizer::setComputeStages(std::map<std::string, std::vector<ComputeDevice>> stages) {
    std::lock_guard lock(mutex_);
    stages_ = std::move(stages);
}
void ScriptedTextRecognizer::setComputeStagesError(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    stagesError_ = std::move(error);
}
void ScriptedTextRecognizer::enqueue(Run run) {
    std::lock_guard lock(mutex_);
    runs_.push_back(std::move(run));
}
std::vector<RecognitionRequest> ScriptedTextRecognizer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
std::vector<Image> ScriptedTextRecognizer::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}
int ScriptedTextRecognizer::languageQueries() const {
    std::lock_guard lock(mutex_);
    return languageQueries_;
}

}  // namespace qiro

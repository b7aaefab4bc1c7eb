/*
 * Turns an image into text lines with boxes and confidences. The pixels are first flattened to
 * RGB, then the models are chosen, either from the requested identifiers or from the script
 * detected on the page. Loaded engines are kept in a small list shared by all calls and guarded by
 * a mutex, keyed by the joined model names and the correction setting. A run polls the caller's
 * control so it can stop early, and a run that throws takes its engine out of the list. Failures
 * are thrown as ErrorException.
 */
#include "platform/linux/TesseractRecognizer.h"

#include "core/Error.h"
#include "platform/Environment.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <new>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace qiro {

namespace {

// Known models in the order the languages are listed, with their identifiers.
const std::pair<const char*, const char*> kKnownModels[] = {
    {"eng", "en-US"}, {"chi_sim", "zh-Hans"}, {"chi_tra", "zh-Hant"}, {"jpn", "ja-JP"}, {"kor", "ko-KR"},
    {"deu", "de-DE"}, {"fra", "fr-FR"},       {"ita", "it-IT"},       {"spa", "es-ES"}, {"por", "pt-BR"},
    {"rus", "ru-RU"}, {"ukr", "uk-UA"},       {"tha", "th-TH"},       {"vie", "vi-VN"}, {"nld", "nl-NL"},
    {"tur", "tr-TR"}, {"ara", "ar-SA"},
};

// Interface languages written in Latin script, with their models.
const std::pair<const char*, const char*> kLatinLanguages[] = {
    {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"it", "ita"}, {"es", "spa"},
    {"pt", "por"}, {"nl", "nld"}, {"tr", "tur"}, {"vi", "vie"},
};

[[noreturn]] void fail(int code, const std::string& description) {
    throw ErrorException(Error(RecognitionErrors::domain, code, description, nullptr, RecognitionErrors::type));
}

// The unsigned char parameter matters: tolower is undefined for the negative values a plain char
// can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The model of an interface language ("de-AT" -> "deu", "zh-Hant" -> "chi_tra"), or "".
std::string interfaceModel(const std::string& language) {
    const std::string l = lower(language);
    // Without a separator find_first_of gives npos and substr keeps the whole string, so "de" and
    // "de-AT" both give "de".
    const std::string base = l.substr(0, l.find_first_of("-_"));
    if (base == "zh") {
        // The search starts after "zh": "zh-TW" finds "tw" and gives chi_tra, while "zh" and
        // "zh-Hans" match nothing and give chi_sim.
        for (const char* t : {"hant", "tw", "hk", "mo"})
            if (l.find(t, 2) != std::string::npos) return "chi_tra";
        return "chi_sim";
    }
    for (const auto& [code, model] : kLatinLanguages)
        if (base == code) return model;
    static const std::pair<const char*, const char*> others[] = {{"ja", "jpn"}, {"ko", "kor"}, {"ru", "rus"},
                                                                 {"uk", "ukr"}, {"th", "tha"}, {"ar", "ara"}};
    for (const auto& [code, model] : others)
        if (base == code) return model;
    return "";
}

bool isLatinModel(const std::string& model) {
    return std::any_of(std::begin(kLatinLanguages), std::end(kLatinLanguages),
                       [&](const auto& entry) { return model == entry.second; });
}

// RGB over white of the straight or premultiplied RGBA image, scaled down (nearest sample) to the limits.
std::vector<uint8_t> flattenOverWhite(const Image& image, int& width, int& height) {
    double scale = 1.0;
    const double pixels = double(image.width) * double(image.height);
    // Area shrinks with the square of the scale, hence the root: 10000 x 8000 is 80 million
    // pixels, so the scale is 0.7071 and the result 7071 x 5656, just under the limit.
    if (pixels > double(TesseractRecognizer::maxPixels))
        scale = std::min(scale, std::sqrt(double(TesseractRecognizer::maxPixels) / pixels));
    // Starting from at most 1, the scale can only fall, so small images are not enlarged.
    scale = std::min({scale, double(TesseractRecognizer::maxSide) / image.width,
                      double(TesseractRecognizer::maxSide) / image.height});
    // Very thin images would round down to nothing: 100000 x 2 scales by 0.32767, which makes the
    // height 0.65, raised to 1.
    width = std::max(1, int(std::floor(image.width * scale)));
    height = std::max(1, int(std::floor(image.height * scale)));
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        // Samples at pixel centres: going from 4 rows to 2 picks rows 1 and 3. The min keeps the
        // index inside the image.
        const int sy = std::min(image.height - 1, int((y + 0.5) * image.height / height));
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(image.width - 1, int((x + 0.5) * image.width / width));
            const uint8_t* p = &image.rgba[(size_t(sy) * image.width + sx) * 4];
            uint8_t* out = &rgb[(size_t(y) * width + x) * 3];
            const int a = p[3];
            // Adding 127 rounds the division to nearest: a straight value of 100 at alpha 129
            // gives (12900 + 127) / 255 = 51, plus 126 of white, 177. Alpha 0 gives plain white in
            // the straight case.
            for (int c = 0; c < 3; ++c) {
                // Premultiplied: c + (255 - a); straight: c * a / 255 + (255 - a).
                const int v = image.premultiplied ? p[c] + (255 - a) : (p[c] * a + 127) / 255 + (255 - a);
                // A premultiplied colour larger than its alpha would pass 255, as 200 at alpha 100
                // gives 355, and would wrap in a byte.
                out[c] = uint8_t(std::min(255, v));
            }
        }
    }
    return rgb;
}

// Tesseract's parallel loops start a team of OpenMP threads that spin while they wait: on a machine whose cores
// are busy elsewhere a run then takes minutes instead of a second. Runs stay on the calling thread: no parallel
// region may become active. The setting belongs to the calling thread (process-wide in older runtimes; nothing
// else here uses OpenMP), so it is made before every run. The runtime is the engine's own dependency, so its
// control is looked up in the process, which finds the runtime the engine runs on; without one there is nothing
// to limit.
void keepEngineOnThisThread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

// Called by the engine during Recognize; true asks it to stop. The reason is not passed on, so
// perform asks the control again afterwards.
bool cancelCallback(void* data, int) {
    const auto* control = static_cast<const RecognitionControl*>(data);
    return control->isCancelled() || control->isPastDeadline();
}

}  // namespace

// One initialised engine. The languages and correction fields are its key in the list and must
// match what Init was given.
struct TesseractRecognizer::Engine {
    std::string languages;
    bool correction = true;
    tesseract::TessBaseAPI api;
};

TesseractRecognizer::TesseractRecognizer(std::filesystem::path tessdata) : tessdata_(std::move(tessdata)) {}
TesseractRecognizer::~TesseractRecognizer() = default;

std::filesystem::path TesseractRecognizer::defaultDataFolder(const Environment& environment) {
    // An empty variable counts as unset.
    if (auto prefix = environment.get("TESSDATA_PREFIX"); prefix && !prefix->empty()) return *prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string TesseractRecognizer::identifierOfModel(const std::string& model) {
    for (const auto& [code, id] : kKnownModels)
        if (model == code) return id;
    // Unlisted models keep their code, so "deu_latf" becomes "deu-latf".
    std::string id = model;
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::vector<std::string> TesseractRecognizer::installedModels() const {
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that cannot be opened ends the loop at once and leads to the failure below; an
    // error midway keeps the models found so far.
    for (std::filesystem::directory_iterator it(tessdata_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".traineddata") continue;
        const std::string code = it->path().stem().string();
        // These are not offered as languages; modelsFor loads "osd" by name for script detection.
        if (code == "osd" || code == "equ" || code.ends_with("_vert") || code.ends_with("_old")) continue;
        found.push_back(code);
    }
    // Known models come first in table order, the rest alphabetically: swe, deu, ces and eng are
    // returned as eng, deu, ces, swe.
    std::vector<std::string> ordered;
    for (const auto& [code, id] : kKnownModels)
        if (std::find(found.begin(), found.end(), code) != found.end()) ordered.push_back(code);
    std::sort(found.begin(), found.end());
    for (const auto& code : found)
        if (std::find(ordered.begin(), ordered.end(), code) == ordered.end()) ordered.push_back(code);
    // Callers may rely on a non-empty result: modelsFor takes installed.front() as its last
    // resort.
    if (ordered.empty()) fail(RecognitionErrors::invalidModel, "no recognition model in " + tessdata_.string());
    return ordered;
}

std::vector<std::string> TesseractRecognizer::supportedLanguages() {
    std::vector<std::string> ids;
    for (const auto& code : installedModels()) ids.push_back(identifierOfModel(code));
    return ids;
}

// Detection needs the osd data and at least one model to read with. installedModels throws when it
// finds none, which here just means no.
bool TesseractRecognizer::supportsAutomaticDetection() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(tessdata_ / "osd.traineddata", ec)) return false;
    try {
        return !installedModels().empty();
    } catch (const ErrorException&) {
        return false;
    }
}

std::map<std::string, std::vector<ComputeDevice>> TesseractRecognizer::supportedComputeDevices(
    const RecognitionRequest&) {
    // One stage, on the processor only.
    return {{"text_recognition", {ComputeDevice::cpu}}};
}

std::shared_ptr<TesseractRecognizer::Engine> TesseractRecognizer::engine(const std::string& languages,
                                                                        bool correction) {
    // Held during loading too, so two callers cannot load the same key twice, but others wait
    // meanwhile.
    std::lock_guard lock(mutex_);
    for (auto it = engines_.begin(); it != engines_.end(); ++it) {
        if ((*it)->languages == languages && (*it)->correction == correction) {
            // Moves the entry to the front without copying, which keeps the list in order of use.
            engines_.splice(engines_.begin(), engines_, it);
            return engines_.front();
        }
    }
    auto e = std::make_shared<Engine>();
    e->languages = languages;
    e->correction = correction;
    // Names and values pair up by position. The dictionary setting takes effect while the models
    // load, so each correction setting needs its own engine.
    std::vector<std::string> names{"load_system_dawg", "debug_file"};
    std::vector<std::string> values{correction ? "1" : "0", "/dev/null"};
    if (e->api.Init(tessdata_.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                    false) != 0) {
        fail(RecognitionErrors::invalidModel, "cannot load the models " + languages);
    }
    std::vector<std::string> loaded;
    e->api.GetLoadedLanguagesAsVector(&loaded);
    // Init can succeed although one of several models failed to load, so each name is checked. The
    // added "+" lets the loop treat the last name like the others: "eng+deu+" yields "eng", then
    // "deu".
    std::string rest = languages + "+";
    for (size_t start = 0, end; (end = rest.find('+', start)) != std::string::npos; start = end + 1) {
        const std::string want = rest.substr(start, end - start);
        if (std::find(loaded.begin(), loaded.end(), want) == loaded.end()) {
            fail(RecognitionErrors::invalidModel, "the model " + want + " did not load");
        }
    }
    e->api.SetPageSegMode(tesseract::PSM_AUTO);
    // Only a fully loaded engine enters the list. A fifth one pushes out the least recently used,
    // which lives on while a run still holds its pointer.
    engines_.push_front(e);
    if (engines_.size() > maxCachedEngines) engines_.pop_back();
    return e;
}

// The engine itself is freed once its last holder lets go; one already pushed out of the list is
// simply not found.
void TesseractRecognizer::dropEngine(const std::shared_ptr<Engine>& engine) {
    std::lock_guard lock(mutex_);
    engines_.remove(engine);
}

// Returns model names joined with "+", as Init expects. Their order is part of the engine key, so
// "eng+deu" and "deu+eng" are separate engines.
std::string TesseractRecognizer::modelsFor(const RecognitionRequest& request,
                                           const std::vector<std::string>& installed,
                                           const std::vector<uint8_t>& rgb, int width, int height) {
    auto has = [&](const std::string& m) { return std::find(installed.begin(), installed.end(), m) != installed.end(); };
    std::vector<std::string> models;
    auto add = [&](const std::string& m) {
        // Empty names, models not installed and repeats are ignored, so the branches below can add
        // freely.
        if (!m.empty() && has(m) && std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
    };
    if (!request.automaticallyDetectsLanguage) {
        for (const auto& id : request.languages) {
            // Identifiers name installed models only: page text never becomes a model name.
            auto it = std::find_if(installed.begin(), installed.end(),
                                   [&](const std::string& code) { return identifierOfModel(code) == id; });
            // One unknown identifier fails the whole request instead of being left out.
            if (it == installed.end()) fail(RecognitionErrors::invalidModel, "no model for " + id);
            add(*it);
        }
        std::string joined;
        for (const auto& m : models) joined += (joined.empty() ? "" : "+") + m;
        return joined;
    }
    const std::string mine = interfaceModel(request.interfaceLanguage);
    std::string script;
    {
        // Comes from the same list as the reading engines and takes one of its places.
        auto osd = engine("osd", true);
        osd->api.SetImage(rgb.data(), width, height, 3, width * 3);
        int degrees = 0;
        float orientationConfidence = 0, scriptConfidence = 0;
        const char* name = nullptr;
        // When detection fails, script stays empty and the last branch falls back on the interface
        // language.
        if (osd->api.DetectOrientationScript(&degrees, &orientationConfidence, &name, &scriptConfidence) && name) {
            script = name;
        }
        osd->api.Clear();
    }
    if (script == "Latin") {
        // With a German interface a Latin page gives "deu+eng"; with a Russian one, only "eng".
        if (isLatinModel(mine)) add(mine);
    } else if (script == "Han") {
        // Puts traditional first for such an interface, "chi_tra+chi_sim+eng"; the repeated add
        // below then does nothing.
        if (mine == "chi_tra") add("chi_tra");
        add("chi_sim");
        add("chi_tra");
    } else if (script == "Japanese" || script == "Katakana" || script == "Hiragana") {
        add("jpn");
    } else if (script == "Hangul") {
        add("kor");
    } else if (script == "Cyrillic") {
        add("rus");
    } else if (script == "Arabic") {
        add("ara");
    } else if (script == "Thai") {
        add("tha");
    } else {
        add(mine);  // too little text to tell
    }
    add("eng");
    // Reached when neither the script's models nor English are installed; some model is still
    // tried.
    if (models.empty()) add(installed.front());
    std::string joined;
    for (const auto& m : models) joined += (joined.empty() ? "" : "+") + m;
    return joined;
}

std::vector<RecognizedLine> TesseractRecognizer::perform(const Image& image, const RecognitionRequest& request,
                                                         const RecognitionControl& control) {
    // The size check protects flattenOverWhite, which indexes the pixels without checks.
    if (image.empty() || image.rgba.size() < image.byteCount()) fail(RecognitionErrors::invalidImage, "no image");
    if (control.isCancelled()) fail(RecognitionErrors::requestCancelled, "cancelled");
    keepEngineOnThisThread();
    // Declared outside the try so the handlers can reach it; still null if the failure came before
    // the engine was obtained.
    std::shared_ptr<Engine> e;
    try {
        int width = 0, height = 0;
        const auto rgb = flattenOverWhite(image, width, height);
        const auto installed = installedModels();
        const std::string models = modelsFor(request, installed, rgb, width, height);
        e = engine(models, request.usesLanguageCorrection);

        tesseract::ETEXT_DESC monitor;
        monitor.cancel = cancelCallback;
        // The const_cast only fits the void pointer; cancelCallback casts it back to const.
        monitor.cancel_this = const_cast<RecognitionControl*>(&control);
        e->api.SetImage(rgb.data(), width, height, 3, width * 3);
        const int status = e->api.Recognize(&monitor);
        // The control is asked before the status, so a stopped run is reported as cancelled or
        // timed out, not as a general failure. Cancellation wins when both hold, and a run that
        // finishes past the deadline still fails.
        if (control.isCancelled()) fail(RecognitionErrors::requestCancelled, "cancelled");
        if (control.isPastDeadline()) fail(RecognitionErrors::timeout, "recognition took too long");
        if (status != 0) fail(RecognitionErrors::operationFailed, "recognition failed");

        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(e->api.GetIterator());
        if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                // The text is a new[] array owned by the caller, hence the array form of
                // unique_ptr.
                std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                std::string text = raw ? raw.get() : "";
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
                    text.pop_back();
                // In a do-while loop, continue jumps to the condition, so Next still advances past
                // the blank line.
                if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                RecognizedLine line;
                line.text = std::move(text);
                line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                // Boxes are fractions of the image with the origin at the bottom left, so scaling
                // down does not matter. In a 1000 x 500 image, left 100, top 50, right 300, bottom
                // 100 gives 0.1, 0.8, 0.2, 0.1.
                line.box = {double(left) / width, 1.0 - double(bottom) / height, double(right - left) / width,
                            double(bottom - top) / height};
                lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        // Releases the image and results while the engine stays loaded for the next run.
        e->api.Clear();
        return lines;
    } catch (const std::bad_alloc&) {
        if (e) dropEngine(e);
        fail(RecognitionErrors::outOfMemory, "out of memory");
    } catch (...) {
        // Cancellation and timeout pass here too, so the next run with these models loads them
        // afresh instead of reusing an interrupted engine.
        if (e) dropEngine(e);
        throw;
    }
}

}  // namespace qiro

/*
 * Runs the recognizer over lines drawn by renderLines and checks the text, its order and boxes,
 * the error codes and the process's thread count. The helper errorCode turns a thrown
 * ErrorException into a number, so a failure can be compared like a value. Tests that recognise
 * text need Tesseract's models in kTessdata and the DejaVu Sans font that renderLines loads. The
 * listing test builds a folder of dummy files instead, because there the file names matter and not
 * their contents.
 */
#include "TextRendering.h"
#include "core/Error.h"
#include "platform/linux/TesseractRecognizer.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace qiro;
using namespace qiro::test;

namespace {

const std::filesystem::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kLight{235, 235, 220, 255}, kDark{30, 34, 40, 255};

const std::vector<std::string> kLines{"The quick brown fox jumps", "over the lazy dog near", "the river bank today"};

RecognitionRequest english() {
    RecognitionRequest r;
    r.languages = {"en-US"};
    r.interfaceLanguage = "en";
    return r;
}

// A result of 0 means that f returned without throwing. An exception of another type is not caught
// and fails the test; a wrong domain is recorded as a failure, but the code is still returned for
// the caller's comparison.
int errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error().domain, RecognitionErrors::domain);
        return e.error().code;
    }
    return 0;
}

// The threads of this process, from /proc.
int threadCount() {
    std::ifstream status("/proc/self/status");
    // "Threads:" is eight characters, so substr(8) leaves the tab and the number, and stoi skips
    // the tab: "Threads:\t5" gives 5.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    // Reached when /proc is not readable or has no such line; the caller asserts a count above 0
    // before it compares anything.
    return -1;
}

}  // namespace

TEST(TesseractRecognizer, ReadsRenderedLinesInOrderWithTheirBoxes) {
    TesseractRecognizer recognizer(kTessdata);
    struct Case {
        std::string name;
        int pixelSize;
        std::array<uint8_t, 4> ink, background;
    } cases[] = {
        {"black on white", 28, kBlack, kWhite},
        {"13 px at 1x", 13, kBlack, kWhite},
        {"black on transparent", 28, kBlack, kClear},
        {"light on dark", 28, kLight, kDark},
    };
    for (const auto& c : cases) {
        // The canvas grows with the type size, so the text covers about the same share of it in
        // every case. At 13 px it is 286 by 104, with baselines at 26, 49 and 72.
        const int width = c.pixelSize * 22, height = c.pixelSize * 8;
        auto fixture = renderLines(kLines, c.pixelSize, width, height, c.ink, c.background, c.pixelSize);
        auto lines = recognizer.perform(fixture.image, english(), {});
        // This has to be an ASSERT, since the loop below indexes three lines.
        ASSERT_EQ(lines.size(), 3u) << c.name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i].text, kLines[i]) << c.name;
            EXPECT_GT(lines[i].confidence, 0.0f) << c.name;
            EXPECT_LE(lines[i].confidence, 1.0f) << c.name;
            const auto& got = lines[i].box;
            const auto& drawn = fixture.boxes[i];
            // Boxes are fractions of the image, so the tolerance in pixels shrinks with it: 0.02
            // of the height is about 4 px at size 28 (224 high) but only 2 px at size 13 (104
            // high).
            EXPECT_NEAR(got.x, drawn.x, 0.02) << c.name << " line " << i;
            EXPECT_NEAR(got.y, drawn.y, 0.02) << c.name << " line " << i;
            EXPECT_NEAR(got.width, drawn.width, 0.02) << c.name << " line " << i;
            EXPECT_NEAR(got.height, drawn.height, 0.02) << c.name << " line " << i;
        }
    }
}

TEST(TesseractRecognizer, AutomaticDetectionReadsLatinText) {
    TesseractRecognizer recognizer(kTessdata);
    ASSERT_TRUE(recognizer.supportsAutomaticDetection());
    auto fixture = renderLines(kLines, 28, 620, 220, kBlack, kWhite, 28);
    RecognitionRequest request;
    request.automaticallyDetectsLanguage = true;
    // The interface language differs from the language of the text and no language is listed, so
    // the request itself never names English.
    request.interfaceLanguage = "de";
    auto lines = recognizer.perform(fixture.image, request, {});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, kLines[0]);
}

// The engine's parallel loops would start a team of spinning threads per run, which on a machine whose cores are
// busy elsewhere stretches a recognition from a second to minutes: every run stays on its caller's thread, with
// automatic detection and without the environment's thread limit.
TEST(TesseractRecognizer, RunsOnTheCallingThreadOnly) {
    TesseractRecognizer recognizer(kTessdata);
    // With this OpenMP variable set, the environment could hold the thread count down by itself
    // and the test would prove nothing about the recognizer.
    ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr);
    auto fixture = renderLines(kLines, 28, 620, 220, kBlack, kWhite, 28);
    RecognitionRequest automatic;
    automatic.automaticallyDetectsLanguage = true;
    automatic.interfaceLanguage = "en";
    // Counted once the recognizer exists and the text is drawn, so a later difference can only
    // come from the runs. The count is repeated after each run and shows threads that outlive the
    // call.
    const int before = threadCount();
    ASSERT_GT(before, 0);
    for (const auto& request : {english(), automatic}) {
        EXPECT_EQ(recognizer.perform(fixture.image, request, {}).size(), 3u);
        EXPECT_EQ(threadCount(), before);
    }
}

TEST(TesseractRecognizer, CancelledOrLateRunsStop) {
    TesseractRecognizer recognizer(kTessdata);
    auto fixture = renderLines(kLines, 20, 440, 160, kBlack, kWhite);
    // The last argument holds two callbacks, and either may be null. The first one returning true
    // ends the run with code 1, the second with code 20.
    EXPECT_EQ(errorCode([&] { recognizer.perform(fixture.image, english(), {[] { return true; }, nullptr}); }), 1);
    EXPECT_EQ(errorCode([&] { recognizer.perform(fixture.image, english(), {nullptr, [] { return true; }}); }), 20);
    EXPECT_EQ(errorCode([&] { recognizer.perform(Image{}, english(), {}); }), 13);
    RecognitionRequest missing = english();
    missing.languages = {"xx-YY"};
    EXPECT_EQ(errorCode([&] { recognizer.perform(fixture.image, missing, {}); }), 15);
    // The engine is usable after the failures.
    EXPECT_EQ(recognizer.perform(fixture.image, english(), {}).size(), 3u);
}

TEST(TesseractRecognizer, ListsTheModelsOfItsFolder) {
    TempDir dir;
    // The folder is still empty here: that is an error, not an empty list.
    EXPECT_EQ(errorCode([&] { TesseractRecognizer(dir.path()).supportedLanguages(); }), 15);
    // Ten names, of which five come back as languages. The osd and equ files, the _vert and _old
    // variants and notes.txt are left out. The files are written in a different order from the
    // expected list, so the order has to come from the recognizer.
    for (const char* name : {"deu.traineddata", "eng.traineddata", "osd.traineddata", "equ.traineddata",
                             "chi_sim_vert.traineddata", "deu_old.traineddata", "zz_abc.traineddata",
                             "chi_sim.traineddata", "aaa.traineddata", "notes.txt"}) {
        std::ofstream(dir / name) << "x";
    }
    // A model in a subfolder must not appear in the list.
    std::filesystem::create_directories(dir / "script");
    std::ofstream(dir / "script" / "Latin.traineddata") << "x";
    TesseractRecognizer recognizer(dir.path());
    EXPECT_EQ(recognizer.supportedLanguages(),
              (std::vector<std::string>{"en-US", "zh-Hans", "de-DE", "aaa", "zz-abc"}));
    EXPECT_TRUE(recognizer.supportsAutomaticDetection());
    // The same recognizer is asked again after the removal, so its answer has to follow the folder
    // as it is now, not as it was at construction.
    std::filesystem::remove(dir / "osd.traineddata");
    EXPECT_FALSE(recognizer.supportsAutomaticDetection());
    // A broken model fails to load with code 15.
    auto fixture = renderLines({"x"}, 20, 100, 60, kBlack, kWhite);
    EXPECT_EQ(errorCode([&] { recognizer.perform(fixture.image, english(), {}); }), 15);
}

/*
 * Checks how the logger turns a level, a category and a message into one line and hands it to a
 * sink. A recording sink takes the place of the real output, so the tests read back plain lines or
 * entries with their log type. The minimum level is passed to the constructor; a separate function
 * derives one from the environment.
 */
#include "foundation/Logger.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/RecordingLogSink.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace qiro;
using Level = Logger::LogLevel;

// A message at the minimum level itself passes: with info as the minimum one of the four lines is
// dropped, with error three are.
TEST(Logger, FiltersBelowTheMinimumLevel) {
    struct Case {
        Level minimum;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {Level::debug, {"[DEBUG][C] d", "[INFO][C] i", "[WARN][C] w", "[ERROR][C] e"}},
        {Level::info, {"[INFO][C] i", "[WARN][C] w", "[ERROR][C] e"}},
        {Level::warn, {"[WARN][C] w", "[ERROR][C] e"}},
        {Level::error, {"[ERROR][C] e"}},
    };
    for (const Case& c : cases) {
        auto sink = std::make_shared<RecordingLogSink>();
        Logger logger(sink, c.minimum);
        logger.log(Level::debug, "C", "d");
        logger.log(Level::info, "C", "i");
        logger.log(Level::warn, "C", "w");
        logger.log(Level::error, "C", "e");
        EXPECT_EQ(sink->lines(), c.lines) << c.lines.size();
    }
}

// White space around the word and its case do not matter, so "\tinfo \r\n" gives info and "DEBUG"
// gives debug. A space inside the word does matter. Whatever is not recognized gives warn, as an
// unset variable does.
TEST(Logger, MinimumLevelFromTheEnvironment) {
    struct Case { std::optional<std::string> value; Level expected; };
    const Case cases[] = {
        {std::nullopt, Level::warn},   {" Warning\n", Level::warn}, {"DEBUG", Level::debug},
        {"\tinfo \r\n", Level::info},  {"error", Level::error},     {"warn", Level::warn},
        {"verbose", Level::warn},      {"", Level::warn},           {"de bug", Level::warn},
        {std::string("debug\xff"), Level::warn},  // not valid UTF-8
    };
    for (const auto& c : cases) {
        HeadlessEnvironment env;
        if (c.value) env.set("QIRO_LOG_LEVEL", *c.value);
        EXPECT_EQ(Logger::minimumLevelFrom(env), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

TEST(Logger, RawValuesAndLevelOrder) {
    EXPECT_EQ(Logger::fromRawValue(10), Level::debug);
    EXPECT_EQ(Logger::fromRawValue(20), Level::info);
    EXPECT_EQ(Logger::fromRawValue(30), Level::warn);
    EXPECT_EQ(Logger::fromRawValue(40), Level::error);
    // There is no rounding to a neighbour: 15 lies between debug and info and gives no level.
    for (int raw : {0, 15, 25, 50, -10}) EXPECT_FALSE(Logger::fromRawValue(raw)) << raw;
    EXPECT_LT(Level::debug, Level::info);
    EXPECT_LT(Level::info, Level::warn);
    EXPECT_LT(Level::warn, Level::error);
}

TEST(Logger, LineFormatAndLogType) {
    auto sink = std::make_shared<RecordingLogSink>();
    Logger logger(sink, Level::debug);
    logger.log(Level::warn, "PathService", "ensureDir failed /x: denied");
    logger.log(Level::error, "", "empty category");
    // Percent signs and braces must arrive unchanged, so the message cannot be used as a format
    // string on its way to the sink.
    logger.log(Level::info, "Fmt", "100% {0} %s %@ {}");
    logger.log(Level::debug, "D", "");

    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].line, "[WARN][PathService] ensureDir failed /x: denied");
    EXPECT_EQ(entries[0].type, LogType::defaultType);  // warn is the default type, not error
    EXPECT_EQ(entries[1].line, "[ERROR][] empty category");
    EXPECT_EQ(entries[1].type, LogType::error);
    EXPECT_EQ(entries[2].line, "[INFO][Fmt] 100% {0} %s %@ {}");
    EXPECT_EQ(entries[2].type, LogType::info);
    // The space after the brackets stays even when the message is empty.
    EXPECT_EQ(entries[3].line, "[DEBUG][D] ");
    EXPECT_EQ(entries[3].type, LogType::debug);
}

TEST(Logger, SharedLoggerHelpersGoThroughTheInstalledSink) {
    // The capture receives what the shared logger writes, with info as the minimum, so the debug
    // line is dropped.
    test::LogCapture capture(Level::info);
    logDebug("Cat", "dropped");
    logInfo("Cat", "kept");
    logWarn("Cat", "w");
    logError("Cat", "e");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO][Cat] kept", "[WARN][Cat] w", "[ERROR][Cat] e"}));
}

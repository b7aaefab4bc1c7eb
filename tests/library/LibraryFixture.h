/*
 * Gives library tests one object that owns a complete set of services on a temporary folder, and
 * helpers that plant and read files beside them. The services share one context, so a fault set on
 * `files` or a report in `reporter` concerns them all. The order of the members is part of the
 * design: they are built from top to bottom and destroyed in reverse.
 */
#pragma once
// A capture library over a temporary base folder: real file operations behind the fault-injecting twin, a
// recording reporter and event sink, the stores and services built as the composition root builds them.
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/LocalKvService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "library/CanvasStores.h"
#include "library/HistoryService.h"
#include "library/LibraryContext.h"
#include "library/PresetService.h"
#include "library/WallpaperService.h"
#include "platform/headless/FailingFileOperations.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/FixedWallClock.h"
#include "support/RecordingEventSink.h"
#include "support/RecordingReporter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qiro::test {

// Writes directly and not through the harness's `files`, so planting a file uses up no call number
// and meets no injected fault.
inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    writeWholeFile(file, text);
}

// The file must exist, since the result is dereferenced unchecked.
inline Json readJsonFile(const std::filesystem::path& file) { return Json::parse(*readWholeFile(file)); }

// {"s": "aaa..."} whose file text (toFileText) is exactly `size` bytes.
inline Json documentOfSize(size_t size) {
    Json document{{"s", ""}};
    // Each 'a' adds one byte, as it needs no escape. The size must be at least that of the
    // document with an empty string, or the subtraction wraps around.
    document["s"] = std::string(size - toFileText(document).size(), 'a');
    return document;
}

// Each initialiser may use only members declared above it, so moving a member can hand a service
// something not yet built.
struct LibraryHarness {
    TempDir dir;
    MainLoop loop;
    ScopedMainLoop installed{loop};
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(dir / "base", events);
    std::shared_ptr<PathService> paths = std::make_shared<PathService>(dir / "base", settings);
    std::shared_ptr<LocalKvService> kv = std::make_shared<LocalKvService>(dir / "base");
    std::shared_ptr<FailingFileOperations> files =
        std::make_shared<FailingFileOperations>(std::make_shared<PosixFileOperations>());
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    // Set by the constructor, yet still in declaration order, so it is ready when `context` copies
    // or refers to it on the next line.
    size_t documentLimit;
    LibraryContext context{paths, files, reporter, events, documentLimit};
    std::shared_ptr<HistoryService> history = std::make_shared<HistoryService>(context);
    std::shared_ptr<PresetService> presets = std::make_shared<PresetService>(context, kv, history);
    std::shared_ptr<FixedWallClock> clock = std::make_shared<FixedWallClock>(1'700'000'000'000);
    std::shared_ptr<LinuxImageCodec> codec = std::make_shared<LinuxImageCodec>();
    std::shared_ptr<HeadlessFolderChooser> chooser = std::make_shared<HeadlessFolderChooser>();
    // Declared before `wallpapers`, which is given a raw pointer to it, so that the queue is
    // destroyed later.
    SerialQueue worker{"test.wallpaper.worker"};
    std::shared_ptr<WallpaperService> wallpapers = makeWallpapers();

    // `limit`: the largest document file the library reads (a small one lets a test reach it cheaply).
    explicit LibraryHarness(size_t limit = kMaxLibraryDocumentBytes) : documentLimit(limit) {
        // Runs after the services are built, so their constructors come before this call.
        paths->ensureDirectories(dataDir());
    }

    std::shared_ptr<WallpaperService> makeWallpapers() {
        WallpaperService::Collaborators c;
        c.settings = settings;
        c.chooser = chooser;
        // Raw pointers into this harness: a service returned from here must not be used after the
        // harness is gone.
        c.loop = &loop;
        c.worker = &worker;
        c.encoder = std::make_shared<ImageEncoder>(codec);
        c.codec = codec;
        c.clock = clock;
        // Counts 0, 1, 2 and so on, starting again for each service built, so that results are
        // repeatable.
        c.random = [n = uint32_t{0}]() mutable { return n++; };
        return std::make_shared<WallpaperService>(context, std::move(c));
    }

    std::filesystem::path dataDir() const { return paths->baseDataDir(); }
    std::filesystem::path captures() const { return dataDir() / "captures"; }
    std::filesystem::path presetsDir() const { return dataDir() / "presets"; }
    std::filesystem::path wallpapersDir() const { return dataDir() / "backgrounds" / "wallpapers"; }

    // A task folder with the given meta.json (and data.json when not null).
    std::filesystem::path task(const std::string& id, const Json& meta, const Json& data = nullptr) const {
        // The id is not checked, which lets tests plant folders with odd names.
        const auto folder = captures() / id;
        std::filesystem::create_directories(folder);
        writeText(folder / "meta.json", meta.dump());
        if (!data.is_null()) writeText(folder / "data.json", data.dump());
        return folder;
    }
    // Returns the name once for each matching event, so callers have a count to check.
    std::vector<std::string> events_named(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : events->events()) {
            if (e.event == name) out.push_back(e.event);
        }
        return out;
    }
};

}  // namespace qiro::test

// Feeds bytes as a task's meta.json and data.json (split at the first NUL) to the record parser and the creation-time
// rule: they never throw, a record's scale factor is always above 0 and finite, and its file names never leave the
// task folder.
#include "core/EventSink.h"
#include "core/PathComponent.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "library/HistoryService.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace {

// Fills the event sink slot of LibraryContext; whatever the service emits while it parses is
// dropped.
struct NoEvents final : qiro::EventSink {
    void emit(const std::string&, const qiro::Json&, const qiro::Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
};

// Binary mode keeps the fuzzer's bytes unchanged, and truncation matters because the same two
// files are rewritten for each input: a shorter input must not keep the tail of a longer one.
void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // These statics are built on the first input and reused. They are destroyed in reverse order
    // at exit, so the history service goes before the folder it reads.
    static qiro::test::TempDir dir;
    static auto paths = std::make_shared<qiro::PathService>(dir.path(), nullptr);
    static qiro::HistoryService history(qiro::LibraryContext(paths, std::make_shared<qiro::PosixFileOperations>(),
                                                             std::make_shared<qiro::NullDataDirAccessReporter>(),
                                                             std::make_shared<NoEvents>()));
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view meta = input.substr(0, split);
    // The input "{}", NUL, "[]" gives meta "{}" and document "[]". Without a NUL, split is npos
    // and meta is the whole input; the test is needed because npos + 1 wraps to 0 and would pass
    // the whole input as the document too.
    const std::string_view document = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto folder = paths->baseDataDir() / "captures" / "task";
    std::filesystem::create_directories(folder);
    writeBytes(folder / "meta.json", meta);
    writeBytes(folder / "data.json", document);

    // Only the absence of an exception matters here, so the time is discarded.
    if (const auto parsed = qiro::parseJson(meta)) (void)qiro::taskCreatedAtMs(*parsed);
    const auto record = history.parseRecord(folder);
    if (record) {
        // Written as a negated comparison so that NaN traps as well; a plain "<= 0" is false for
        // NaN.
        if (!(record->scaleFactor > 0) || !std::isfinite(record->scaleFactor)) __builtin_trap();
        if (!qiro::isSinglePathComponent(record->taskId)) __builtin_trap();
        if (!qiro::isSinglePathComponent(record->baseImageFilename)) __builtin_trap();
        if (record->previewImageFilename && !qiro::isSinglePathComponent(*record->previewImageFilename)) {
            __builtin_trap();
        }
        const auto item = qiro::HistoryService::listItem(*record, folder.parent_path());
        if (!qiro::isPageSafe(item)) __builtin_trap();
    }
    return 0;
}

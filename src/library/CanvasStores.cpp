/*
 * Loads and saves whole JSON documents in the "backgrounds" folder and keeps the list of canvas
 * ratios in the key-value store. load turns a missing or unusable file into the default document
 * and fills in the arrays its shape promises; save checks the text, creates the folder and then
 * writes the file. RatioService stores its list unchecked and falls back to the defaults on
 * reading.
 */
#include "library/CanvasStores.h"

#include "bridge/ActionArgs.h"
#include "foundation/LocalKvService.h"
#include "platform/FileOperations.h"

#include <stdexcept>

namespace qiro {

Json defaultAssetCollection() {
    return Json{{"items", Json::array()}, {"order", Json::array()}, {"hidden_ids", Json::array()}};
}

// Takes an object: indexing another JSON type by key, apart from null, throws. {"items": 5,
// "order": ["a"]} becomes {"items": [], "order": ["a"], "hidden_ids": []}.
Json normaliseAssetCollection(Json document) {
    for (const char* key : {"items", "order", "hidden_ids"}) {
        auto it = document.find(key);
        if (it == document.end() || !it->is_array()) document[key] = Json::array();
    }
    return document;
}

Json normaliseBackgrounds(Json document) {
    auto items = document.find("items");
    if (items == document.end() || !items->is_array()) document["items"] = Json::array();
    // Only absence counts here: a "selected_ids" of null or another type is passed on as it is.
    if (!document.contains("selected_ids")) document["selected_ids"] = Json::array();
    return document;
}

AssetDocumentStore::AssetDocumentStore(LibraryContext context, std::string fileName, Shape shape)
    : ctx_(std::move(context)), fileName_(std::move(fileName)), shape_(shape) {}

std::filesystem::path AssetDocumentStore::fileURL() const { return ctx_.dataDir() / "backgrounds" / fileName_; }

Json AssetDocumentStore::defaultDocument() const {
    if (shape_ == Shape::backgrounds) return Json{{"items", Json::array()}, {"selected_ids", Json::array()}};
    return defaultAssetCollection();
}

Json AssetDocumentStore::load() const {
    const auto file = fileURL();
    std::optional<FileInfo> info;
    // Only a check that succeeds and finds nothing is silent; when the check itself fails, the
    // read below runs and can report the trouble.
    if (!attemptFileOperation([&] { info = ctx_.files().info(file); }) && !info) return defaultDocument();
    auto document = ctx_.readObjectReported(file);
    if (!document) return defaultDocument();
    return shape_ == Shape::backgrounds ? normaliseBackgrounds(std::move(*document))
                                        : normaliseAssetCollection(std::move(*document));
}

void AssetDocumentStore::save(const Json& document) const {
    std::string text;
    try {
        text = toFileText(document);
    } catch (const std::exception&) {
        return;  // not serializable: nothing written, nothing reported
    }
    const auto file = fileURL();
    // Checked before the folder is created and outside the try block, so a refused text reaches
    // the caller and leaves the disk untouched.
    ctx_.requireReadableBack(text, file);
    if (auto error = attemptFileOperation([&] { ctx_.files().createFolder(file.parent_path(), true); })) {
        ctx_.reportInside(DataDirAccessOperation::write, file, *error);
        return;
    }
    if (auto error = attemptFileOperation([&] { ctx_.files().writeAtomically(file, text); })) {
        ctx_.reportInside(DataDirAccessOperation::write, file, *error);
    }
}

RatioService::RatioService(std::shared_ptr<LocalKvService> kv) : kv_(std::move(kv)) {
    if (!kv_) throw std::invalid_argument("RatioService needs the local key-value store");
}

const std::vector<std::string>& RatioService::defaultList() {
    static const std::vector<std::string> list{"1:1", "16:9", "4:3", "3:2", "9:16", "3:4", "2:3"};
    return list;
}

std::vector<std::string> RatioService::list() const {
    if (auto stored = kv_->get("ratio", "list")) {
        if (auto strings = ActionArgs::asStrings(*stored); strings && !strings->empty()) return *strings;
    }
    return defaultList();
}

void RatioService::setList(const std::vector<std::string>& list) const { kv_->set("ratio", "list", Json(list)); }

}  // namespace qiro

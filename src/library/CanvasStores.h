#pragma once
// The editor canvas's stored assets: the backgrounds, gradient and solid-colour documents in the data folder's
// "backgrounds" folder, and the list of canvas ratios in the local dictionary "ratio". The pages send and get whole
// documents; the host only normalises the arrays it promises. No locks: the last save wins.
#include "core/Json.h"
#include "library/LibraryContext.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qiro {

class LocalKvService;

// One JSON document file in "backgrounds".
class AssetDocumentStore {
public:
    enum class Shape { backgrounds, collection };
    AssetDocumentStore(LibraryContext context, std::string fileName, Shape shape);

    std::filesystem::path fileURL() const;
    // The default document when the file is missing (silent), unreadable (reported) or not a JSON object (silent);
    // else the document with its arrays normalised. Nothing is written back.
    Json load() const;
    // Writes the object pretty-printed with sorted keys, atomically, creating "backgrounds"; failures are reported
    // and never thrown, except a text larger than load reads back: that throws ErrorException (EFBIG) and nothing
    // is written, so the page hears that its document was not kept.
    void save(const Json& document) const;
    Json defaultDocument() const;

private:
    LibraryContext ctx_;
    std::string fileName_;
    Shape shape_;
};

// {"items": [], "order": [], "hidden_ids": []}.
Json defaultAssetCollection();
// Each of "items", "order", "hidden_ids" that is not an array becomes []; other keys stay.
Json normaliseAssetCollection(Json document);
// "items" not an array becomes []; a missing "selected_ids" becomes []; other keys stay.
Json normaliseBackgrounds(Json document);

class BackgroundService final : public AssetDocumentStore {
public:
    explicit BackgroundService(LibraryContext context)
        : AssetDocumentStore(std::move(context), "data.json", Shape::backgrounds) {}
    std::filesystem::path dataFileURL() const { return fileURL(); }
};

class GradientService final : public AssetDocumentStore {
public:
    explicit GradientService(LibraryContext context)
        : AssetDocumentStore(std::move(context), "gradients.json", Shape::collection) {}
    std::filesystem::path gradientsFileURL() const { return fileURL(); }
    static Json defaultPayload() { return defaultAssetCollection(); }
};

class SolidColorService final : public AssetDocumentStore {
public:
    explicit SolidColorService(LibraryContext context)
        : AssetDocumentStore(std::move(context), "solid_colors.json", Shape::collection) {}
};

// The canvas ratios: local dictionary "ratio", key "list".
class RatioService {
public:
    explicit RatioService(std::shared_ptr<LocalKvService> kv);
    static const std::vector<std::string>& defaultList();
    // The stored list when it is a non-empty list of texts, else the default list.
    std::vector<std::string> list() const;
    // Stores the list as it comes (an empty one reads back as the default).
    void setList(const std::vector<std::string>& list) const;

private:
    std::shared_ptr<LocalKvService> kv_;
};

}  // namespace qiro

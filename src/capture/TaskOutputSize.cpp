/*
 * Works out the size of a task's finished image from its JSON document and writes it back as width
 * and height. The base image's pixels divided by its pixel ratio give the start, a crop replaces
 * that, and canvas inset and padding are added. Missing or mistyped members count as absent, so a
 * partial document can still give a size.
 */
#include "capture/TaskOutputSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qiro {

namespace {

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& objectOrEmpty(const Json* value) {
    static const Json empty = Json::object();
    return value && value->is_object() ? *value : empty;
}

constexpr double kMaxSide = 2147483647.0;

}  // namespace

std::optional<double> numberValue(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::pair<double, double>> taskOutputSize(const Json& document) {
    const Json& base = objectOrEmpty(member(document, "base_image"));
    const Json& meta = objectOrEmpty(member(base, "meta_info"));
    double ratio = numberValue(member(base, "pixel_ratio")).value_or(1.0);
    if (std::isnan(ratio)) ratio = 1.0;
    ratio = std::clamp(ratio, 0.1, 10.0);
    // 2880 by 1800 pixels at ratio 2 start as 1440 by 900.
    double w = numberValue(member(meta, "width")).value_or(0.0) / ratio;
    double h = numberValue(member(meta, "height")).value_or(0.0) / ratio;

    if (const Json* crop = member(document, "crop_configs"); crop && crop->is_object()) {
        // Each crop side counts by itself and is not divided by the ratio.
        if (auto cw = numberValue(member(*crop, "width")); cw && *cw > 0) w = *cw;
        if (auto ch = numberValue(member(*crop, "height")); ch && *ch > 0) h = *ch;
    }
    if (!(w > 0 && h > 0)) return std::nullopt;

    const Json& canvas = objectOrEmpty(member(document, "canvas_configs"));
    if (auto inset = numberValue(member(canvas, "inset"))) {
        w += 2 * *inset;
        h += 2 * *inset;
    }
    if (const Json* padding = member(canvas, "padding")) {
        if (auto p = numberValue(padding)) {
            w += 2 * *p;
            h += 2 * *p;
        } else if (padding->is_array() && padding->size() == 4) {
            auto entry = [&](size_t i) { return numberValue(&(*padding)[i]).value_or(0.0); };
            // The order is top, right, bottom, left: [10, 20, 30, 40] adds 60 to the width and 40
            // to the height.
            w += entry(1) + entry(3);
            h += entry(0) + entry(2);
        }
    }
    w = std::round(w);
    h = std::round(h);
    if (!std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    // A negative inset can shrink a side below one: 100 with inset -60 comes to -20 and is raised
    // to 1.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    if (w > kMaxSide || h > kMaxSide) return std::nullopt;
    return std::make_pair(w, h);
}

void applyTaskOutputSize(Json& document) {
    if (!document.is_object()) return;
    // Without a valid size, an existing width and height stay untouched.
    if (auto size = taskOutputSize(document)) {
        document["width"] = static_cast<int64_t>(size->first);
        document["height"] = static_cast<int64_t>(size->second);
    }
}

}  // namespace qiro

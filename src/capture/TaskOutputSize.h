#pragma once
// The output size of an editor document: the base image in points (or the crop), plus the canvas inset and
// padding, rounded.
#include "core/Json.h"

#include <optional>
#include <utility>

namespace qiro {

// A JSON number (integer or floating); booleans, strings and everything else give nothing.
std::optional<double> numberValue(const Json* value);

// Width and height, each a whole number within 1...2^31-1; nothing when the base size is missing or not
// positive, or a result is not finite or beyond that range.
std::optional<std::pair<double, double>> taskOutputSize(const Json& document);

// Sets the top-level "width" and "height" as integers when the document has a size; else leaves it untouched.
void applyTaskOutputSize(Json& document);

}  // namespace qiro

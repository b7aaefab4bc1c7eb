#pragma once
// The automatic-copy switch of the OCR window, shared with the page actions.
#include <string>

namespace qiro {

class EventSink;
class UserDefaults;

inline constexpr const char* kOCRAutoCopyKey = "QiroOCRAutoCopy";

// Stores the switch and tells every page and native observer ("ocr_auto_copy_changed" with [enabled]).
void setOCRAutoCopy(bool enabled, UserDefaults& defaults, EventSink& events);

}  // namespace qiro

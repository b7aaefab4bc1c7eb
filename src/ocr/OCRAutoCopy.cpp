/*
 * Stores the switch before emitting, so a listener that reads the default back finds the new
 * value.
 */
#include "ocr/OCRAutoCopy.h"

#include "core/EventSink.h"
#include "platform/UserDefaults.h"

namespace qiro {

void setOCRAutoCopy(bool enabled, UserDefaults& defaults, EventSink& events) {
    defaults.set(kOCRAutoCopyKey, enabled);
    events.emit("ocr_auto_copy_changed", Json::array({enabled}), Json{{"win_id", "__native__"}});
}

}  // namespace qiro

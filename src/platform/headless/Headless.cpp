// The headless implementations are header-only; this unit gives the library an object file.
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingLogSink.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWindowPreferences.h"
#include "platform/headless/RecordingUrlOpener.h"

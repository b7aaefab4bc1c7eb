// The headless implementations are header-only; this unit gives the library an object file.
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingLogSink.h"

// Compiles the header-only headless pieces of windows, dialogs, screens, bookmarks and URL scheme tasks.
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/RecordingUrlSchemeTask.h"
#include "platform/headless/StaticMimeTypes.h"
#include "platform/headless/HeadlessApplication.h"

/*
 * Makes the shutter sound by running the screenshot tool on a single point and throwing its image
 * away. A run goes through two jobs on queue_: one launches the tool and records the child, and
 * the tool's exit handler queues the other, which deletes the image and forgets the child. The map
 * of running children therefore needs no lock, but access to it must stay on that queue.
 */
#include "capture/CaptureSound.h"

#include "capture/CaptureTempFolder.h"
#include "core/Error.h"
#include "core/Uuid.h"
#include "foundation/Logger.h"
#include "platform/Screen.h"
#include "platform/Window.h"

#include <cmath>

namespace qiro {

std::string captureSoundRegionArgument(const ScreenList& screens, const InputState& input) {
    const auto list = screens.screens();
    const Point pointer = input.mouseLocation();
    std::optional<ScreenInfo> screen;
    for (const auto& s : list)
        if (s.frame.contains(pointer)) {
            screen = s;
            break;
        }
    if (!screen) screen = screens.mainScreen();
    if (!screen && !list.empty()) screen = list.front();
    if (!screen) return "-R0,0,1,1";
    // Floor rather than a plain cast matters left of the origin: x -1365 and width 1365 give
    // -682.5 and so -683, where a cast would give -682.
    const auto midX = static_cast<long long>(std::floor(screen->frame.x() + screen->frame.width() / 2));
    const auto midY = static_cast<long long>(std::floor(screen->frame.y() + screen->frame.height() / 2));
    return "-R" + std::to_string(midX) + "," + std::to_string(midY) + ",1,1";
}

CaptureSound::CaptureSound(std::shared_ptr<ScreenshotTool> tool, std::shared_ptr<CaptureTempFolder> temp)
    : tool_(std::move(tool)), temp_(std::move(temp)) {}

void CaptureSound::play(const std::string& regionArgument) {
    // The job holds a shared reference, so the object lives until the job has run; the object must
    // already be owned by a shared_ptr.
    queue_.async([self = shared_from_this(), regionArgument] { self->runCaptureSoundProcess(regionArgument); });
}

size_t CaptureSound::runningCount() {
    return queue_.syncResult([&] { return processes_.size(); });
}

void CaptureSound::runCaptureSoundProcess(const std::string& regionArgument) {
    const std::string uuid = makeUuid();
    std::filesystem::path output;
    try {
        output = temp_->folder() /
                 ("capture_sound_" + std::to_string(epochMillisNow()) + "_" + uuid + ".png");
    } catch (const ErrorException& e) {
        logWarn("CaptureSound", "create tmp dir failed: " + e.error().description);
        return;
    }
    // Weak, so that a tool still running does not keep this object alive; once it is gone the exit
    // is ignored.
    std::weak_ptr<CaptureSound> weak = weak_from_this();
    try {
        auto child = tool_->launch({regionArgument, output.string()}, tool_->limits().sound,
                                   [weak, output, uuid](ProcessExit exit) {
                                       if (auto self = weak.lock())
                                           self->queue_.async([self, output, uuid, exit] {
                                               self->finishCaptureSoundProcess(output, uuid, exit);
                                           });
                                   });
        // The exit is queued behind this job, so the registry sees the run before its end.
        processes_[uuid] = child;
    } catch (const ErrorException& e) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
        logWarn("CaptureSound", "screencapture sound helper failed: " + e.error().description);
    }
}

void CaptureSound::finishCaptureSoundProcess(const std::filesystem::path& output, const std::string& uuid,
                                             ProcessExit exit) {
    std::error_code ec;
    // The error_code overload does not throw, and a missing file is no error, as when the tool
    // ended before writing one.
    std::filesystem::remove(output, ec);
    processes_.erase(uuid);
    if (exit.status != 0)
        logDebug("CaptureSound", "screencapture sound helper exited status=" + std::to_string(exit.status));
}

}  // namespace qiro

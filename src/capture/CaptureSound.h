#pragma once
// The shutter sound of area, all-in-one and OCR selections: one more screenshot-tool run over a one-point region
// without its silencing flag, whose tiny image is thrown away. Runs start and finish on one serial queue.
#include "capture/ScreenshotTool.h"
#include "core/Dispatch.h"
#include "core/Time.h"

#include <map>
#include <memory>
#include <string>

namespace qiro {

class CaptureTempFolder;
class InputState;
class ScreenList;

// "-R<x>,<y>,1,1": the midpoint (rounded down) of the screen under the pointer, else of the main screen, else of
// the first; "-R0,0,1,1" without screens.
std::string captureSoundRegionArgument(const ScreenList& screens, const InputState& input);

class CaptureSound : public std::enable_shared_from_this<CaptureSound> {
public:
    CaptureSound(std::shared_ptr<ScreenshotTool> tool, std::shared_ptr<CaptureTempFolder> temp);

    // Queues one run on the sound queue and returns at once; every failure is only logged.
    void play(const std::string& regionArgument);
    // The runs started and not yet finished (tests).
    size_t runningCount();
    SerialQueue& queue() { return queue_; }

private:
    void runCaptureSoundProcess(const std::string& regionArgument);
    void finishCaptureSoundProcess(const std::filesystem::path& output, const std::string& uuid, ProcessExit exit);

    std::shared_ptr<ScreenshotTool> tool_;
    std::shared_ptr<CaptureTempFolder> temp_;
    SerialQueue queue_{"com.hollwick.qiro.capture-sound"};
    std::map<std::string, std::shared_ptr<ChildProcess>> processes_;  // only touched on queue_
};

}  // namespace qiro

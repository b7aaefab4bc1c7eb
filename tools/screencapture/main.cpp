// qiro-screencapture: the screenshot tool the host runs. It draws from the display-set file named by
// QIRO_DISPLAY_SET when that is set, else from the X11 display of DISPLAY.
//
// The PNG is written at frame x scale pixels with a resolution of 72 x scale dpi, first under a temporary name in
// the file's folder (which must exist), then renamed. Exit 0 only with the file in place; a missing folder, a
// display out of range, a cancelled window pick or a failed run exit 1; bad arguments exit 2; neither leaves a
// file. See CommandLine.h for the command lines.
#include "CommandLine.h"
#include "PendingFile.h"
#include "StandIn.h"
#include "X11Source.h"

#include <cstdlib>

using namespace qiro::screencapture;

int main(int argc, char** argv) {
    installStopHandlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* set = std::getenv("QIRO_DISPLAY_SET"); set && *set) return runStandIn(args, set);
    const auto request = parseCommandLine(args);
    if (!request) {
        printUsage();
        return kUsage;
    }
    return runX11(*request);
}

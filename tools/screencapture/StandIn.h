#pragma once
// The stand-in source: draws every image from a display-set file instead of a screen, and follows the file's
// scripted result per run (a failure, a hang, a file that is not an image, a delay before the rename). Every run
// appends one JSON line to the set's "log" (else standard error): its arguments, kind, display, whether it would
// sound and its scripted result. The stand-in's region is one point ("-Rx,y,1,1"), which only sounds.
#include <string>
#include <vector>

namespace qiro::screencapture {

int runStandIn(const std::vector<std::string>& args, const std::string& setFile);

}  // namespace qiro::screencapture

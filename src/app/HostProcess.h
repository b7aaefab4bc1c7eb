#pragma once
// Process entry: builds the services on the real platform, runs the main loop on the real clock and ends
// cleanly on SIGINT or SIGTERM.
namespace qiro {

class HostProcess {
public:
    static int runMain(int argc, char** argv);
};

}  // namespace qiro

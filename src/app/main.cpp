#include "app/HostProcess.h"

int main(int argc, char** argv) { return qiro::HostProcess::runMain(argc, argv); }

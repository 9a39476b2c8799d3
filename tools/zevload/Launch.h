// Starts the real server for a run through the client library's launcher (a Portland map for 32
// players on a free loopback port, in a temporary folder "/tmp/zevload.XXXXXX"), with this
// tool's messages on stderr.
#pragma once

#include <map>
#include <string>

#include "client/ServerLauncher.h"

namespace zevload {

struct LaunchSetup {
    std::string binary;
    // No pinning when negative.
    int cpu = -1;
    // Settings added to the generated configuration.
    std::map<std::string, std::string> settings;
    // The content of the ban file "banned.txt" in the working directory.
    std::string banFile;
    bool queryPort = false;
    // Start it with -b (see zevclient::ServerSetup). While it runs, the signals that end this
    // tool from outside take the server down first: it is no child of ours that a parent-death
    // signal would reach.
    bool background = false;
};

// Starts the server and waits until it reports that it listens. False on failure, with a message
// on stderr; nothing is left running then.
bool launchServer(const LaunchSetup& setup, zevclient::ServerInstance* server);

}  // namespace zevload

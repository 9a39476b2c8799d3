// zevfleet: runs zevserver in an Agones GameServer's pod and speaks for it to the Agones SDK
// server (see Options.h for the command line, Runner.h for the exit status).
#include <cstdio>
#include <string>

#include "zevfleet/Options.h"
#include "zevfleet/Runner.h"

int main(int argc, char** argv) {
    zevfleet::FleetOptions options;
    std::string error;
    if (!zevfleet::parseOptions(argc, argv, &options, &error)) {
        std::string text = "zevfleet: " + error + "\n";
        std::fputs(text.c_str(), stderr);
        std::fputs(zevfleet::kUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(zevfleet::kUsage, stdout);
        return 0;
    }
    return zevfleet::runFleet(options);
}

// The command line of zevfleet:
//   zevfleet [--server PATH] [--match-end shutdown|ready] [--empty-minutes M]
//            [--game-port agones|config] [-- SERVER ARGUMENTS]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevfleet {

// What an allocated server does once it has been empty for the set time.
enum class MatchEnd { Shutdown, Ready };

struct FleetOptions {
    bool help = false;
    std::string server;  // empty: the zevserver beside zevfleet's own executable
    MatchEnd matchEnd = MatchEnd::Shutdown;
    std::int64_t emptyMs = 5 * 60 * 1000;
    // The server keeps its configured ServerPort, for ports whose container port is fixed
    // (Dynamic, Static) rather than Passthrough.
    bool portFromConfig = false;
    std::vector<std::string> serverArguments;  // passed to zevserver unchanged
};

extern const char* const kUsage;

// Reads argv[1..]. False with a one-line reason in `error` for an unknown option, a missing
// value or a value out of range. Options take their value as the next word or after "=".
bool parseOptions(int argc, const char* const* argv, FleetOptions* options, std::string* error);

// "M" minutes as milliseconds: a decimal number above 0 (digits with an optional fraction).
// False for anything else, and for more than a year.
bool parseMinutes(const std::string& text, std::int64_t* ms);

}  // namespace zevfleet

/*
 * Parses zevfleet's command line into FleetOptions. parseOptions walks argv. It stops at "--",
 * sets help for -h and --help, and checks each other word's name against the four known options.
 * It takes the value after "=" or from the next word, and applyValue checks and stores that value.
 * parseMinutes turns a decimal number of minutes into milliseconds within a year.
 */
#include "zevfleet/Options.h"

#include <cmath>
#include <cstdlib>

namespace zevfleet {

namespace {

// One year of minutes, 525600.
constexpr double kMaxMinutes = 365.0 * 24 * 60;

// Splits "--name=value" into its parts; a word without "=" keeps an empty value.
bool splitInline(const std::string& word, std::string* name, std::string* value) {
    std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
        *name = word;
        return false;
    }
    *name = word.substr(0, equals);
    *value = word.substr(equals + 1);
    return true;
}

// The final branch stands for --empty-minutes, since parseOptions lets only the four known names
// through.
bool applyValue(const std::string& name, const std::string& value, FleetOptions* options,
                std::string* error) {
    if (name == "--server") {
        if (value.empty()) {
            *error = "--server needs a path";
            return false;
        }
        options->server = value;
    } else if (name == "--match-end") {
        if (value == "shutdown") {
            options->matchEnd = MatchEnd::Shutdown;
        } else if (value == "ready") {
            options->matchEnd = MatchEnd::Ready;
        } else {
            *error = "--match-end takes shutdown or ready, not '" + value + "'";
            return false;
        }
    } else if (name == "--game-port") {
        if (value != "agones" && value != "config") {
            *error = "--game-port takes agones or config, not '" + value + "'";
            return false;
        }
        // Only "config" sets it, and "agones" clears it.
        options->portFromConfig = value == "config";
    } else if (!parseMinutes(value, &options->emptyMs)) {
        *error = "--empty-minutes takes a number of minutes above 0, not '" + value + "'";
        return false;
    }
    return true;
}

}  // namespace

const char* const kUsage =
    "usage: zevfleet [--server PATH] [--match-end shutdown|ready] [--empty-minutes M]\n"
    "                [--game-port agones|config] [-- SERVER ARGUMENTS]\n"
    "Runs zevserver as its child and speaks for it to the Agones SDK server at\n"
    "http://localhost:$AGONES_SDK_HTTP_PORT (9358 when unset).\n"
    "  --server PATH        the zevserver to run (default: the one beside zevfleet)\n"
    "  --match-end POLICY   when an allocated server has been empty for M minutes:\n"
    "                       shutdown (default) or ready (back to the pool)\n"
    "  --empty-minutes M    minutes without a player that end a match (default 5)\n"
    "  --game-port FROM     agones (default): the port named game that Agones chose\n"
    "                       (Passthrough); config: the configured ServerPort, for a\n"
    "                       Dynamic or Static port with a fixed container port\n"
    "  -h, --help           this text\n"
    "SERVER ARGUMENTS go to zevserver unchanged, e.g. -- -c /etc/zevserver/zevserver.conf\n";

// Only digits and at most one dot are allowed, so signs, exponents and spaces are rejected. ".5"
// gives 30000 ms. "0.000001" rounds to 0 ms and is rejected.
bool parseMinutes(const std::string& text, std::int64_t* ms) {
    std::size_t digits = 0;
    std::size_t dots = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++dots;
        } else {
            return false;
        }
    }
    if (digits == 0 || dots > 1) return false;
    double minutes = std::strtod(text.c_str(), nullptr);
    // Rejects "0" and anything above a year.
    if (!(minutes > 0) || minutes > kMaxMinutes) return false;
    std::int64_t value = std::llround(minutes * 60000.0);
    if (value < 1) return false;
    *ms = value;
    return true;
}

bool parseOptions(int argc, const char* const* argv, FleetOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Everything after "--" goes to the server, even words that look like options.
        if (word == "--") {
            options->serverArguments.assign(argv + i + 1, argv + argc);
            return true;
        }
        if (word == "-h" || word == "--help") {
            // Parsing continues, so later errors are still reported after a help request.
            options->help = true;
            continue;
        }
        std::string name;
        std::string value;
        // "--server=" counts as inlined with an empty value, which applyValue then rejects.
        bool inlined = splitInline(word, &name, &value);
        if (name != "--server" && name != "--match-end" && name != "--empty-minutes" &&
            name != "--game-port") {
            *error = "unknown option '" + word + "'";
            return false;
        }
        if (!inlined) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            // The next word is taken as it is, so "--server --help" sets the server to "--help".
            value = argv[++i];
        }
        if (!applyValue(name, value, options, error)) return false;
    }
    return true;
}

}  // namespace zevfleet

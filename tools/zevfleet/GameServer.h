// What zevfleet reads from the Agones SDK server's documents (snake_case JSON), and the label
// values it writes. Pure functions over text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zevfleet {

// The game port as the GameServer gives it.
struct PortChoice {
    enum class Kind {
        Found,    // `port` is the game port
        Waiting,  // Passthrough, and Agones has not put the chosen port in the status yet
        Missing,  // no port named "game": the configuration's ServerPort serves
    };
    Kind kind = Kind::Missing;
    int port = 0;
    std::string policy;  // the `game` port's port_policy, for messages
};

struct GameServerInfo {
    std::string state;  // status.state; empty when absent
    PortChoice port;
    // The annotation agones.dev/last-allocated, which Agones sets anew on every allocation, so
    // that an allocated server can tell that it has been allocated again; empty when absent.
    std::string lastAllocated;
};

// Reads a GameServer document. False when the text is not a JSON object.
bool parseGameServer(const std::string& body, GameServerInfo* info);

// Reads the values of a list document ({"name", "capacity", "values": [...]}); an absent
// "values" is an empty list, as proto3 JSON leaves empty arrays out. False when the text is not
// a JSON object or a value is not a string.
bool parseListValues(const std::string& body, std::vector<std::string>* values);

// The `map` label of a GameMap number (1 to 5); nullopt for any other.
std::optional<std::string> mapLabel(int gameMap);

// A server name made a valid label value: [A-Za-z0-9._-] kept, every run of other bytes one
// '-', at most 63 characters, starting and ending with a letter or digit. Empty when nothing is
// left.
std::string labelValue(const std::string& name);

// `text` as it comes back from a JSON round trip: bytes that are not UTF-8 become U+FFFD. The
// SDK server holds list values in this form, so comparisons with what it holds use it too.
std::string jsonText(const std::string& text);

}  // namespace zevfleet

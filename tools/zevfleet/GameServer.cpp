/*
 * Reads the JSON documents of the Agones SDK server with nlohmann::json parsed without exceptions.
 * A malformed body becomes a non-object and is rejected. The helpers member, readString and
 * findNamed accept any shape and yield null, empty or nullptr, so lookups can be chained without
 * checks. choosePort decides the game port from the spec and status port arrays. The other
 * functions turn server names and map numbers into label values and reproduce the SDK server's
 * UTF-8 replacement.
 */
#include "zevfleet/GameServer.h"

#include <nlohmann/json.hpp>

namespace zevfleet {

namespace {

using nlohmann::json;

// The Kubernetes limit on the length of a label value.
constexpr std::size_t kMaxLabelLength = 63;

// A port number given as a JSON number or a string of digits (int64 style); 0 for anything
// else, and for numbers outside 1 to 65535.
int readPort(const json& value) {
    // A float, a negative number or any other type ends as 0. The five-character limit keeps the
    // loop from overflowing, and "99999" still fails the range check.
    long long number = 0;
    if (value.is_number_integer()) {
        number = value.get<long long>();
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty() || text.size() > 5) return 0;
        for (char c : text) {
            if (c < '0' || c > '9') return 0;
            number = number * 10 + (c - '0');
        }
    }
    return number >= 1 && number <= 65535 ? static_cast<int>(number) : 0;
}

// Empty for a non-object, a missing key or a non-string value.
std::string readString(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The entry named `name` of the array at object[key]; nullptr when there is none.
const json* findNamed(const json& object, const char* key, const std::string& name) {
    if (!object.is_object()) return nullptr;
    auto array = object.find(key);
    if (array == object.end() || !array->is_array()) return nullptr;
    for (const json& entry : *array) {
        if (readString(entry, "name") == name) return &entry;
    }
    return nullptr;
}

const json& member(const json& object, const char* key) {
    // A static null, so the returned reference stays valid and member(member(...)) can chain
    // through absent keys.
    static const json kNull;
    if (!object.is_object()) return kNull;
    auto found = object.find(key);
    return found != object.end() ? *found : kNull;
}

// Traces: a spec "game" port with a Dynamic policy and container_port 7777 gives Found 7777.
// Passthrough without a status port gives Waiting. No "game" in either spec or status leaves
// Missing with an empty policy.
PortChoice choosePort(const json& document) {
    PortChoice choice;
    const json* declared = findNamed(member(document, "spec"), "ports", "game");
    if (declared == nullptr) {
        // The SDK server's GameServer carries no ports in its spec, only the chosen ones in
        // the status: Passthrough's, where the container listens on the node's port.
        const json* given = findNamed(member(document, "status"), "ports", "game");
        if (given == nullptr) return choice;
        choice.policy = "Passthrough";
        choice.port = readPort(member(*given, "port"));
        // The status names a game port but gives no valid number yet.
        choice.kind = choice.port > 0 ? PortChoice::Kind::Found : PortChoice::Kind::Waiting;
        return choice;
    }
    choice.policy = readString(*declared, "port_policy");
    if (choice.policy == "Passthrough") {
        const json* given = findNamed(member(document, "status"), "ports", "game");
        choice.port = given != nullptr ? readPort(member(*given, "port")) : 0;
    } else {
        choice.port = readPort(member(*declared, "container_port"));
    }
    choice.kind = choice.port > 0 ? PortChoice::Kind::Found : PortChoice::Kind::Waiting;
    return choice;
}

bool isLabelByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool parseGameServer(const std::string& body, GameServerInfo* info) {
    // With exceptions off, bad text yields a discarded value, which is not an object.
    json document = json::parse(body, nullptr, false);
    if (!document.is_object()) return false;
    info->state = readString(member(document, "status"), "state");
    info->lastAllocated = readString(member(member(document, "object_meta"), "annotations"),
                                     "agones.dev/last-allocated");
    info->port = choosePort(document);
    return true;
}

bool parseListValues(const std::string& body, std::vector<std::string>* values) {
    json document = json::parse(body, nullptr, false);
    if (!document.is_object()) return false;
    // On a non-string value the output is left holding the values read before it.
    values->clear();
    const json& list = member(document, "values");
    // Null covers both an absent key and an explicit null.
    if (list.is_null()) return true;
    if (!list.is_array()) return false;
    for (const json& value : list) {
        if (!value.is_string()) return false;
        values->push_back(value.get<std::string>());
    }
    return true;
}

std::optional<std::string> mapLabel(int gameMap) {
    switch (gameMap) {
        case 1:
            return "gtavc-deathmatch";
        case 2:
            return "gtavc-stunt";
        case 3:
            return "gta3-portland";
        case 4:
            return "gta3-shore-side-vale";
        case 5:
            return "gta3-staunton-island";
        default:
            return std::nullopt;
    }
}

// Trace: " My Server!" builds "-My-Server-" (each other byte becomes one '-'), then the trim gives
// "My-Server".
std::string labelValue(const std::string& name) {
    std::string value;
    for (char c : name) {
        if (isLabelByte(c)) {
            value += c;
        } else if (value.empty() || value.back() != '-') {
            value += '-';
        }
    }
    // Truncation comes before the trim, so the result can be shorter than 63.
    if (value.size() > kMaxLabelLength) value.resize(kMaxLabelLength);
    std::size_t first = 0;
    while (first < value.size() && !isAlphanumeric(value[first])) ++first;
    std::size_t last = value.size();
    while (last > first && !isAlphanumeric(value[last - 1])) --last;
    return value.substr(first, last - first);
}

std::string jsonText(const std::string& text) {
    // The replace handler turns invalid UTF-8 into U+FFFD, and ensure_ascii false keeps valid
    // bytes as they are; parsing the dump back yields those bytes.
    std::string dumped = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    json back = json::parse(dumped, nullptr, false);
    return back.is_string() ? back.get<std::string>() : std::string();
}

}  // namespace zevfleet

/*
 * An in-process HTTP server that plays the REST side of the Agones SDK server for tests, checking
 * each request against the contract and recording it. Each request goes through handle, where
 * check finds the route with target and validates the method, the Content-Type and the body's
 * shape. Unless check found a violation or a test asked for errors, apply then changes the game
 * server document, the counters or the lists under m_mutex. Each change calls changed, which bumps
 * m_version and wakes the watch streams, and render merges counters and lists into the document
 * whenever it is read. Tests seed the state with setGamePort, declareCounter and the like, then
 * read back calls, violations and the resulting state.
 */
#include "support/SdkStandIn.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "support/UdpPeer.h"

namespace {

using json = nlohmann::json;

// Put in front of each metadata key, so a PUT of key "mode" is stored under agones.dev/sdk-mode.
constexpr const char* kLabelPrefix = "agones.dev/sdk-";
// Agones refuses a list longer than this.
constexpr std::int64_t kMaxListCapacity = 1000;

// What a path of the contract names: the route, and for counters and lists the name and the
// action after the colon.
enum class Route { None, Lifecycle, Reserve, GameServer, Watch, Metadata, Counter, List, Value };

// route None means the path matched nothing. name is the last segment of a fixed path, or the
// counter or list name; action is set only for list value paths.
struct Target {
    Route route = Route::None;
    std::string method;  // the one method the contract allows (GET or the change's method)
    std::string name;
    std::string action;
};

// Rejects empty names and names with a slash or colon, so /v1beta1/counters/a/b names no counter.
bool isResourceName(const std::string& name) {
    return !name.empty() && name.find_first_of("/:") == std::string::npos;
}

// For fixed paths the allowed method comes from the table. For counters and lists, every method
// other than GET is taken as PATCH, so a POST to a counter path is found here and then refused by
// check with 405.
Target target(const std::string& path, const std::string& method) {
    static const std::map<std::string, std::pair<Route, const char*>> kFixed = {
        {"/ready", {Route::Lifecycle, "POST"}},
        {"/health", {Route::Lifecycle, "POST"}},
        {"/allocate", {Route::Lifecycle, "POST"}},
        {"/shutdown", {Route::Lifecycle, "POST"}},
        {"/reserve", {Route::Reserve, "POST"}},
        {"/gameserver", {Route::GameServer, "GET"}},
        {"/watch/gameserver", {Route::Watch, "GET"}},
        {"/metadata/label", {Route::Metadata, "PUT"}},
        {"/metadata/annotation", {Route::Metadata, "PUT"}},
    };
    Target found;
    if (auto it = kFixed.find(path); it != kFixed.end()) {
        found.route = it->second.first;
        found.method = it->second.second;
        // For example, "ready" for /ready and "label" for /metadata/label; apply and applyMetadata
        // branch on this name.
        found.name = path.substr(path.rfind('/') + 1);
        return found;
    }
    const std::string counters = "/v1beta1/counters/";
    const std::string lists = "/v1beta1/lists/";
    // Counters and lists are read with GET and changed with PATCH on the same path.
    const std::string readOrPatch = method == "GET" ? "GET" : "PATCH";
    // rfind with position 0 is a starts-with test.
    if (path.rfind(counters, 0) == 0 && isResourceName(path.substr(counters.size()))) {
        return {Route::Counter, readOrPatch, path.substr(counters.size()), ""};
    }
    if (path.rfind(lists, 0) != 0) return found;
    std::string rest = path.substr(lists.size());
    const auto colon = rest.find(':');
    if (colon == std::string::npos) {
        if (isResourceName(rest)) found = {Route::List, readOrPatch, rest, ""};
        return found;
    }
    std::string action = rest.substr(colon + 1);
    rest.resize(colon);
    // "/v1beta1/lists/players:addValue" gives the name "players" and the action "addValue"; any
    // other action leaves the path unknown.
    if (isResourceName(rest) && (action == "addValue" || action == "removeValue")) {
        found = {Route::Value, "POST", rest, action};
    }
    return found;
}

// The fields a body may carry on each route; every one is optional unless marked.
enum class Kind { Int64, String, Strings };
struct Field {
    const char* key;
    Kind kind;
    bool required;
};

// Routes with no entry here (lifecycle, GameServer, Watch) accept only an empty object as a POST
// body, because every key would be unknown.
std::vector<Field> fieldsOf(Route route) {
    switch (route) {
        case Route::Reserve:
            return {{"seconds", Kind::Int64, true}};
        case Route::Metadata:
            return {{"key", Kind::String, true}, {"value", Kind::String, true}};
        case Route::Counter:
            return {{"name", Kind::String, false},
                    {"count", Kind::Int64, false},
                    {"capacity", Kind::Int64, false}};
        case Route::List:
            return {{"name", Kind::String, false},
                    {"capacity", Kind::Int64, false},
                    {"values", Kind::Strings, false}};
        case Route::Value:
            return {{"name", Kind::String, false}, {"value", Kind::String, true}};
        default:
            return {};
    }
}

// 64-bit numbers travel as JSON strings of decimal digits.
bool isInt64Text(const json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    // At most 18 digits always fits in an int64, whose largest value has 19 digits, so strtoll in
    // int64Of cannot overflow. With no sign allowed, negative numbers are refused.
    if (text.empty() || text.size() > 18) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t int64Of(const json& value) {
    // Called only on values that isInt64Text has accepted.
    return std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
}

// Returns the first problem found, or an empty string when the body fits. Unknown keys and wrong
// kinds are checked first, then missing required keys, then the name and the counter rules.
std::string shapeError(const json& body, const Target& target) {
    const std::vector<Field> fields = fieldsOf(target.route);
    for (const auto& [key, value] : body.items()) {
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&key](const Field& f) { return key == f.key; });
        if (field == fields.end()) return "unknown field '" + key + "'";
        if (field->kind == Kind::Int64 && !isInt64Text(value)) {
            return "'" + key + "' is not a 64-bit number as a string of digits";
        }
        if (field->kind == Kind::String && !value.is_string()) return "'" + key + "' not a string";
        if (field->kind == Kind::Strings &&
            (!value.is_array() || !std::all_of(value.begin(), value.end(),
                                               [](const json& v) { return v.is_string(); }))) {
            return "'" + key + "' is not a list of strings";
        }
    }
    for (const Field& field : fields) {
        if (field.required && !body.contains(field.key)) {
            return std::string("'") + field.key + "' is missing";
        }
    }
    // Only counter, list and value bodies can get here with a name, because other routes already
    // refused it as an unknown field.
    if (body.contains("name") && body["name"] != target.name) return "'name' differs from the path";
    // A counter PATCH has to change something, so a body of {} or {"name": ...} alone is refused.
    if (target.route == Route::Counter && !body.contains("count") && !body.contains("capacity")) {
        return "neither 'count' nor 'capacity'";
    }
    return "";
}

bool isJsonType(const std::string& contentType) {
    // "application/JSON ; charset=utf-8" cuts to "application/JSON ", which is trimmed and
    // lowercased, so it passes. Leading spaces are not trimmed.
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type == "application/json";
}

// A Kubernetes label value, and the name part of a key: at most 63 of [A-Za-z0-9._-], starting
// and ending with a letter or digit (a value may be empty).
bool isLabelText(const std::string& text) {
    // Empty is allowed, as a label value.
    if (text.empty()) return true;
    if (text.size() > 63 || !std::isalnum(static_cast<unsigned char>(text.front())) ||
        !std::isalnum(static_cast<unsigned char>(text.back()))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// Numbers go out as decimal strings, the same form isInt64Text requires on the way in.
json counterJson(const std::string& name, const SdkStandIn::Counter& counter) {
    return {{"name", name},
            {"count", std::to_string(counter.count)},
            {"capacity", std::to_string(counter.capacity)}};
}

json listJson(const std::string& name, const SdkStandIn::List& list) {
    return {{"name", name}, {"capacity", std::to_string(list.capacity)}, {"values", list.values}};
}

}  // namespace

// The document starts in state Scheduled with empty labels, annotations and ports. Counters and
// lists live in their own maps and are merged in only by render.
SdkStandIn::SdkStandIn() : m_port(pickFreeTcpPort()) {
    m_gameServer = {
        {"object_meta",
         {{"name", "zevserver-fleet-x7k2p"},
          {"namespace", "default"},
          {"uid", "5f0c6a4e-2b1d-4c8e-9a77-0d3e1f2a4b6c"},
          {"resource_version", "1"},
          {"generation", "1"},
          {"creation_timestamp", "1735689600"},
          {"labels", json::object()},
          {"annotations", json::object()}}},
        {"spec",
         {{"health",
           {{"disabled", false},
            {"period_seconds", 5},
            {"failure_threshold", 3},
            {"initial_delay_seconds", 5}}},
          {"ports", json::array()}}},
        {"status", {{"state", "Scheduled"}, {"address", "127.0.0.1"}, {"ports", json::array()}}},
    };
}

SdkStandIn::~SdkStandIn() { stop(); }

bool SdkStandIn::start() {
    m_server = std::make_unique<httplib::Server>();
    // A short keep-alive, so idle client connections do not linger for long.
    m_server->set_keep_alive_timeout(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // Every method on every path reaches handle, so check, not httplib, answers unknown paths and
    // wrong methods, and each such request is still recorded as a call.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    // Binding before the thread starts lets a taken port fail here, and makes the port live by the
    // time start returns.
    if (!m_server->bind_to_port("127.0.0.1", m_port)) return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server that has begun to run.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void SdkStandIn::stop() {
    if (!m_server) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock before notify_all, so a waiting watch provider wakes, sees it and
        // ends its stream, which lets the server thread finish and be joined.
        m_stopping = true;
    }
    m_change.notify_all();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared so that a later start serves watch streams again.
    m_stopping = false;
}

void SdkStandIn::setGamePort(const std::string& policy, int containerPort, int hostPort) {
    edit([&](json& gameServer) {
        gameServer["spec"]["ports"] = json::array({{{"name", "game"},
                                                    {"port_policy", policy},
                                                    {"container_port", containerPort},
                                                    {"protocol", "UDP"}}});
        // A new policy starts with no host port in status; a positive hostPort, or a later
        // setStatusPort, adds one.
        gameServer["status"]["ports"] = json::array();
    });
    if (hostPort > 0) setStatusPort(hostPort);
}

void SdkStandIn::setStatusPort(int hostPort) {
    edit([&](json& gameServer) {
        gameServer["status"]["ports"] = json::array({{{"name", "game"}, {"port", hostPort}}});
    });
}

void SdkStandIn::declareCounter(const std::string& name, const Counter& counter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters[name] = counter;
    changed();
}

void SdkStandIn::declareList(const std::string& name, const List& list) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lists[name] = list;
    changed();
}

void SdkStandIn::setState(const std::string& state) {
    edit([&](json& gameServer) { gameServer["status"]["state"] = state; });
}

// The change and changed() happen under one lock, so a watch stream never renders half of an edit.
void SdkStandIn::edit(const std::function<void(json&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change(m_gameServer);
    changed();
}

void SdkStandIn::answerErrors(int status, int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorStatus = status;
    // Measured on Clock, which tests may pin. Valid requests arriving before this moment get
    // `status` instead of being applied; an ms of 0 ends an earlier error window.
    m_errorsUntil = Clock::now() + std::chrono::milliseconds(ms);
}

void SdkStandIn::onCall(std::function<void(const Call&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

std::string SdkStandIn::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gameServer["status"]["state"].get<std::string>();
}

std::optional<SdkStandIn::Counter> SdkStandIn::counter(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counters.find(name);
    if (it == m_counters.end()) return std::nullopt;
    return it->second;
}

std::optional<SdkStandIn::List> SdkStandIn::list(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_lists.find(name);
    if (it == m_lists.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> SdkStandIn::labels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gameServer["object_meta"]["labels"].get<std::map<std::string, std::string>>();
}

json SdkStandIn::document() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return render();
}

std::vector<SdkStandIn::Call> SdkStandIn::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<SdkStandIn::Call> SdkStandIn::calls(const std::string& method,
                                                const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Call> matching;
    for (const Call& call : m_calls) {
        if (call.method == method && call.path == path) matching.push_back(call);
    }
    return matching;
}

std::vector<std::string> SdkStandIn::violations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_violations;
}

void SdkStandIn::handle(const httplib::Request& request, httplib::Response& response) {
    // status stays 0 until the answer is known.
    Call call{Clock::now(), request.method, request.path, request.body, 0};
    json body;
    // check reads no member state, so it runs before the lock is taken.
    Answer answer = check(request, &body);
    bool failing = false;
    std::function<void(const Call&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Injected errors replace only valid requests; a contract violation is still reported as
        // one.
        failing = answer.violation.empty() && call.at < m_errorsUntil;
        hook = m_hook;
    }
    if (answer.violation.empty() && !failing && hook) hook(call);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (answer.violation.empty() && failing) {
            answer = {
                m_errorStatus, {{"code", 14}, {"message", "the SDK server is unavailable"}}, ""};
        } else if (answer.violation.empty()) {
            // apply can still return a violation, such as an undeclared counter or a full list,
            // which is then recorded like a failure from check.
            answer = apply(request.method, request.path, body);
        }
        if (!answer.violation.empty()) {
            // Recorded as "METHOD path body: reason".
            m_violations.push_back(request.method + " " + request.path + " " + request.body + ": " +
                                   answer.violation);
            answer.body = {{"code", 3}, {"message", answer.violation}};
        }
        call.status = answer.status;
        // The call is recorded only after the hook has run, so calls() read from inside the hook
        // does not yet include it.
        m_calls.push_back(call);
    }
    // Only a successful watch turns into a stream; a refused watch gets the usual JSON error.
    if (answer.status == 200 && request.path == "/watch/gameserver") {
        watch(response);
        return;
    }
    response.status = answer.status;
    response.set_content(answer.body.dump(), "application/json");
}

SdkStandIn::Answer SdkStandIn::check(const httplib::Request& request, json* body) const {
    const Target found = target(request.path, request.method);
    // Checked in order: an unknown path gives 404, then the wrong method gives 405, then a bad
    // Content-Type gives 400.
    if (found.route == Route::None) return {404, {}, "no such path"};
    if (request.method != found.method) return {405, {}, "method not allowed"};
    // Even a GET must carry a JSON Content-Type.
    if (!isJsonType(request.get_header_value("Content-Type"))) {
        return {400, {}, "Content-Type is not application/json"};
    }
    // GETs skip the body check, and *body stays null.
    if (request.method == "GET") return {};
    *body = json::parse(request.body, nullptr, false);
    if (!body->is_object()) return {400, {}, "the body is not a JSON object"};
    std::string error = shapeError(*body, found);
    if (!error.empty()) return {400, {}, error};
    return {};
}

SdkStandIn::Answer SdkStandIn::apply(const std::string& method, const std::string& path,
                                     const json& body) {
    const Target found = target(path, method);
    static const std::map<std::string, const char*> kStates = {{"ready", "Ready"},
                                                               {"allocate", "Allocated"},
                                                               {"reserve", "Reserved"},
                                                               {"shutdown", "Shutdown"}};
    switch (found.route) {
        case Route::Lifecycle:
        case Route::Reserve:
            // "health" has no entry, so a POST to /health is recorded and answered but leaves the
            // state as it is.
            if (auto it = kStates.find(found.name); it != kStates.end()) {
                m_gameServer["status"]["state"] = it->second;
                changed();
            }
            return {};
        // Watch requests fall to the default below; handle starts their stream after the call is
        // recorded.
        case Route::GameServer:
            return {200, render(), ""};
        case Route::Metadata:
            return applyMetadata(found.name, body);
        case Route::Counter:
            return applyCounter(method, found.name, body);
        case Route::List:
        case Route::Value:
            return applyList(method, found.name, found.action, body);
        default:
            return {};
    }
}

SdkStandIn::Answer SdkStandIn::applyMetadata(const std::string& kind, const json& body) {
    // shapeError has already made key and value required strings.
    const std::string key = body["key"];
    const std::string value = body["value"];
    // The key is checked with the "sdk-" it will carry in the label name, so "mode" is tested as
    // "sdk-mode". This caps a key at 59 characters and lets it begin with "-", "." or "_".
    if (!isLabelText("sdk-" + key)) return {400, {}, "invalid " + kind + " key"};
    // Annotation values are stored without any check.
    if (kind == "label" && !isLabelText(value)) return {400, {}, "invalid label value"};
    m_gameServer["object_meta"][kind == "label" ? "labels" : "annotations"][kLabelPrefix + key] =
        value;
    changed();
    return {};
}

SdkStandIn::Answer SdkStandIn::applyCounter(const std::string& method, const std::string& name,
                                            const json& body) {
    auto it = m_counters.find(name);
    if (it == m_counters.end()) return {404, {}, "undeclared counter"};
    if (method == "GET") return {200, counterJson(name, it->second), ""};
    // Works on a copy, so a refused change leaves the counter as it was.
    Counter next = it->second;
    if (body.contains("count")) next.count = int64Of(body["count"]);
    if (body.contains("capacity")) next.capacity = int64Of(body["capacity"]);
    // For example, a counter at count 5 given a PATCH of capacity 3 is refused, and nothing
    // changes.
    if (next.count > next.capacity) return {400, {}, "count above capacity"};
    it->second = next;
    changed();
    return {200, counterJson(name, next), ""};
}

SdkStandIn::Answer SdkStandIn::applyList(const std::string& method, const std::string& name,
                                         const std::string& action, const json& body) {
    auto it = m_lists.find(name);
    if (it == m_lists.end()) return {404, {}, "undeclared list"};
    // A reference: the value actions below change the stored list in place.
    List& list = it->second;
    if (method == "GET") return {200, listJson(name, list), ""};
    if (action.empty()) {
        // A copy, so a PATCH that breaks a rule leaves the list untouched.
        List next = list;
        if (body.contains("capacity")) next.capacity = int64Of(body["capacity"]);
        if (body.contains("values")) next.values = body["values"].get<std::vector<std::string>>();
        if (next.capacity > kMaxListCapacity) return {400, {}, "capacity above 1000"};
        if (static_cast<std::int64_t>(next.values.size()) > next.capacity) {
            return {400, {}, "more values than the capacity"};
        }
        // A set smaller than the vector means that some value appears twice.
        if (std::set<std::string>(next.values.begin(), next.values.end()).size() !=
            next.values.size()) {
            return {400, {}, "a value twice"};
        }
        list = next;
        changed();
        return {200, listJson(name, list), ""};
    }
    // Required by shapeError for value actions.
    const std::string value = body["value"];
    auto present = std::find(list.values.begin(), list.values.end(), value);
    if (action == "addValue") {
        if (present != list.values.end()) return {409, {}, "adding a present value"};
        // With capacity 2 and values ["a", "b"], adding "c" is refused.
        if (static_cast<std::int64_t>(list.values.size()) >= list.capacity) {
            return {400, {}, "the list is full"};
        }
        list.values.push_back(value);
    } else {
        if (present == list.values.end()) return {404, {}, "removing an absent value"};
        // erase keeps the order of the remaining values.
        list.values.erase(present);
    }
    changed();
    return {200, listJson(name, list), ""};
}

void SdkStandIn::watch(httplib::Response& response) {
    // Shared by every call of this one response's provider. It starts empty, so the first call
    // sends the document at once.
    auto seen = std::make_shared<std::optional<std::uint64_t>>();
    response.set_chunked_content_provider(
        "application/json", [this, seen](std::size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Wait in slices, so that a stop ends the stream soon.
            while (seen->has_value() && **seen == m_version && !m_stopping) {
                m_change.wait_for(lock, std::chrono::milliseconds(100));
                // A client that has gone away ends the wait and the stream.
                if (!sink.is_writable()) return false;
            }
            if (m_stopping) return false;
            *seen = m_version;
            // Rendered while locked, but written after unlocking, so a slow client never holds the
            // mutex.
            const std::string line = json{{"result", render()}}.dump() + "\n";
            lock.unlock();
            // A failed write returns false, which ends the chunked reply.
            return sink.write(line.data(), line.size());
        });
}

json SdkStandIn::render() const {
    // A copy, so the merged counters and lists never enter m_gameServer itself.
    json gameServer = m_gameServer;
    for (const auto& [name, counter] : m_counters) {
        json value = counterJson(name, counter);
        value.erase("name");
        // The same values go under both spec and status, with name dropped because it is already
        // the map key.
        gameServer["spec"]["counters"][name] = value;
        gameServer["status"]["counters"][name] = value;
    }
    for (const auto& [name, list] : m_lists) {
        json value = listJson(name, list);
        value.erase("name");
        gameServer["spec"]["lists"][name] = value;
        gameServer["status"]["lists"][name] = value;
    }
    return gameServer;
}

void SdkStandIn::changed() {
    // m_version only ever grows; watch streams compare it against the last version they sent.
    ++m_version;
    m_change.notify_all();
}

// An SDK server in memory for the adapter's tests: a GameServer document, the list and counter
// `players`, the labels, every call recorded, and refusals of what the contract forbids
// (adding a present value, removing an absent one) kept as violations. Calls can be made to go
// unanswered, to answer an error, or to take effect and then go unanswered (a read timeout).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "zevfleet/Sdk.h"

namespace zevfleet::test {

struct Call {
    std::string method;
    std::string path;
    nlohmann::json body;
};

class FakeSdk : public SdkTransport {
public:
    // What the next calls meet, one entry a call: 0 no answer, 200 normal, another status
    // that answer without effect, -1 the effect and then no answer.
    std::vector<int> script;
    std::string scriptPath;  // when set, the script applies to calls to this path only
    bool down = false;       // every call unanswered

    std::string state = "Scheduled";
    std::string lastAllocated;  // the annotation agones.dev/last-allocated; empty: absent
    std::string policy = "Passthrough";
    int containerPort = 7000;
    int statusPort = 7654;  // 0: not in the status yet
    bool hasGamePort = true;

    std::set<std::string> list;
    long long listCapacity = 0;
    long long count = -1;
    long long counterCapacity = 0;
    std::map<std::string, std::string> labels;
    std::vector<Call> calls;
    std::vector<std::string> violations;

    SdkResponse send(std::string_view method, const std::string& path,
                     const std::string& body) override {
        int outcome = 200;
        if (!script.empty() && (scriptPath.empty() || scriptPath == path)) {
            outcome = script.front();
            script.erase(script.begin());
        }
        if (down) outcome = 0;
        nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        calls.push_back({std::string(method), path, parsed});
        if (outcome == 0) return {};
        if (outcome != 200 && outcome != -1) return {outcome, "{}"};
        SdkResponse response = serve(calls.back());
        return outcome == -1 ? SdkResponse{} : response;
    }

    // The calls to `path` with `method`.
    std::vector<Call> callsTo(const std::string& method, const std::string& path) const {
        std::vector<Call> found;
        for (const Call& call : calls) {
            if (call.method == method && call.path == path) found.push_back(call);
        }
        return found;
    }

    std::string document() const {
        nlohmann::json port = {
            {"name", "game"}, {"port_policy", policy}, {"container_port", containerPort}};
        nlohmann::json doc = {{"object_meta", {{"name", "gs-1"}}},
                              {"spec", {{"ports", nlohmann::json::array()}}},
                              {"status", {{"state", state}}}};
        if (hasGamePort) doc["spec"]["ports"].push_back(port);
        if (!lastAllocated.empty()) {
            doc["object_meta"]["annotations"] = {{"agones.dev/last-allocated", lastAllocated}};
        }
        if (hasGamePort && statusPort > 0) {
            doc["status"]["ports"] = {{{"name", "game"}, {"port", statusPort}}};
        }
        return doc.dump();
    }

private:
    // An int64 field, which travels as a string; -2 for anything else.
    static long long number(const nlohmann::json& body, const char* key) {
        if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return -2;
        return std::strtoll(body[key].get<std::string>().c_str(), nullptr, 10);
    }

    SdkResponse serve(const Call& call) {
        nlohmann::json b = call.body;
        if (call.path == "/gameserver") return {200, document()};
        if (call.path == "/ready") state = "Ready";
        if (call.path == "/shutdown") state = "Shutdown";
        if (call.path == "/metadata/label") labels[b["key"]] = b["value"];
        if (call.path == "/v1beta1/counters/players") {
            if (b.contains("count")) count = number(b, "count");
            if (b.contains("capacity")) {
                counterCapacity = number(b, "capacity");
            }
        }
        if (call.path == "/v1beta1/lists/players" && call.method == "GET") {
            return {200, nlohmann::json{{"name", "players"},
                                        {"capacity", std::to_string(listCapacity)},
                                        {"values", list}}
                             .dump()};
        }
        if (call.path == "/v1beta1/lists/players" && call.method == "PATCH") {
            listCapacity = number(b, "capacity");
        }
        if (call.path == "/v1beta1/lists/players:addValue") {
            if (!list.insert(b["value"]).second) return refuse("added present " + b.dump());
        }
        if (call.path == "/v1beta1/lists/players:removeValue") {
            if (list.erase(b["value"]) == 0) return refuse("removed absent " + b.dump());
        }
        return {200, "{}"};
    }

    SdkResponse refuse(const std::string& why) {
        violations.push_back(why);
        return {400, "{}"};
    }
};

}  // namespace zevfleet::test

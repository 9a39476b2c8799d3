// A stand-in for the HTTP side of the Agones SDK server, on a free loopback port inside the test
// process. It serves the calls of the documented contract and nothing else, strictly: a call
// outside the contract (path, method, content type, body shape, numbers that are not strings of
// digits, undeclared counters or lists, adding a present value, removing an absent one, counts
// above capacity, invalid labels) is refused and recorded as a violation, which a test asserts
// stays empty. It records every call, and lets a test shape the GameServer, start late, answer
// errors for a while and read what the client has set.
//
// All methods are safe to call from the test while the server's threads answer calls.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SdkStandIn {
public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        Clock::time_point at;
        std::string method;
        std::string path;
        std::string body;
        int status = 0;
    };

    struct Counter {
        std::int64_t count = 0;
        std::int64_t capacity = 0;
    };

    struct List {
        std::int64_t capacity = 0;
        std::vector<std::string> values;
    };

    // Picks a free port; nothing listens on it until start(). The GameServer starts "Scheduled",
    // with no ports, counters or lists.
    SdkStandIn();
    ~SdkStandIn();
    SdkStandIn(const SdkStandIn&) = delete;
    SdkStandIn& operator=(const SdkStandIn&) = delete;

    int port() const { return m_port; }
    // Listens from now on. False when the port cannot be bound.
    bool start();
    // Stops listening; open watch streams end.
    void stop();

    // The port named "game" in spec.ports with `policy` ("Passthrough", "Dynamic", "Static") and
    // `containerPort`; `hostPort` above 0 also shows it in status.ports (0: not allocated yet).
    void setGamePort(const std::string& policy, int containerPort, int hostPort);
    // Shows the port "game" in status.ports (Agones has allocated it).
    void setStatusPort(int hostPort);
    void declareCounter(const std::string& name, const Counter& counter);
    void declareList(const std::string& name, const List& list);
    void setState(const std::string& state);
    // Any other change to the document (object_meta, spec, status); watchers see it.
    void edit(const std::function<void(nlohmann::json&)>& change);
    // Every call from now for `ms` is answered with `status` (after the contract's checks) and
    // changes nothing.
    void answerErrors(int status, int ms);
    // Called on the server's thread for every call within the contract, before it is applied.
    void onCall(std::function<void(const Call&)> hook);

    std::string state() const;
    std::optional<Counter> counter(const std::string& name) const;
    std::optional<List> list(const std::string& name) const;
    // object_meta.labels, with their "agones.dev/sdk-" prefix.
    std::map<std::string, std::string> labels() const;
    // The GameServer as GET /gameserver answers it.
    nlohmann::json document() const;
    std::vector<Call> calls() const;
    // The calls with this method and path.
    std::vector<Call> calls(const std::string& method, const std::string& path) const;
    std::vector<std::string> violations() const;

private:
    struct Answer {
        int status = 200;
        nlohmann::json body = nlohmann::json::object();
        std::string violation;
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    Answer check(const httplib::Request& request, nlohmann::json* body) const;
    Answer apply(const std::string& method, const std::string& path, const nlohmann::json& body);
    Answer applyCounter(const std::string& method, const std::string& name,
                        const nlohmann::json& body);
    Answer applyList(const std::string& method, const std::string& name, const std::string& action,
                     const nlohmann::json& body);
    Answer applyMetadata(const std::string& kind, const nlohmann::json& body);
    void watch(httplib::Response& response);
    nlohmann::json render() const;
    void changed();

    int m_port = 0;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_change;
    std::uint64_t m_version = 0;
    bool m_stopping = false;
    nlohmann::json m_gameServer;
    std::map<std::string, Counter> m_counters;
    std::map<std::string, List> m_lists;
    std::vector<Call> m_calls;
    std::vector<std::string> m_violations;
    int m_errorStatus = 0;
    Clock::time_point m_errorsUntil;
    std::function<void(const Call&)> m_hook;
};

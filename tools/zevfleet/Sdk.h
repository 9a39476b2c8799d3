// The Agones SDK server's HTTP interface as zevfleet calls it: a transport that sends one
// request (HttpTransport over cpp-httplib; tests put a fake in its place), and SdkClient, which
// builds each documented call on it. Every request carries Content-Type: application/json; a
// POST, PUT or PATCH without a body of its own sends "{}"; int64 fields travel as strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zevfleet {

struct SdkResponse {
    int status = 0;  // the HTTP status; 0 when no answer came (refused, timed out)
    std::string body;
    bool ok() const { return status >= 200 && status < 300; }
};

class SdkTransport {
public:
    virtual ~SdkTransport() = default;
    // Sends one request and waits for its answer. `body` is empty for a GET.
    virtual SdkResponse send(std::string_view method, const std::string& path,
                             const std::string& body) = 0;
};

// What one HTTP call may cost at most, past the connect (1 s) and each read and write (2 s).
struct HttpLimits {
    // The whole answer's time: a server that trickles its body would otherwise hold the caller
    // for as long as each piece comes within the read timeout.
    std::int64_t callMs = 4000;
    // The body's size: an SDK document is a few kilobytes, and reading a stream that never ends
    // would only fill memory.
    std::size_t bodyBytes = 1 << 20;
};

// HTTP to 127.0.0.1:`port`, with the timeouts that keep a hung SDK server from holding the
// caller for long. An answer past `limits` counts as no answer.
std::unique_ptr<SdkTransport> makeHttpTransport(int port, HttpLimits limits = {});

// The SDK server's port: $AGONES_SDK_HTTP_PORT, or 9358 when it is unset or not a port.
int sdkPortFromEnvironment();

class SdkClient {
public:
    explicit SdkClient(SdkTransport& transport) : m_transport(transport) {}

    // Starts a turn of the caller's loop. Once a call of a turn has gone unanswered, available()
    // is false until the next turn, so that an SDK server that hangs costs one timeout a turn.
    void beginTurn() { m_available = true; }
    bool available() const { return m_available; }

    SdkResponse getGameServer() { return call("GET", "/gameserver", ""); }
    bool ready() { return call("POST", "/ready", "{}").ok(); }
    bool health() { return call("POST", "/health", "{}").ok(); }
    bool shutdown() { return call("POST", "/shutdown", "{}").ok(); }
    bool setLabel(const std::string& key, const std::string& value);
    // PATCH of the counter `players`: the fields given.
    bool patchCounter(std::optional<long long> count, std::optional<long long> capacity);
    SdkResponse getList() { return call("GET", "/v1beta1/lists/players", ""); }
    bool patchListCapacity(long long capacity);
    bool addValue(const std::string& value);
    bool removeValue(const std::string& value);

    // The last call made ("PATCH /v1beta1/counters/players") and its answer's status (0: none).
    const std::string& lastCall() const { return m_lastCall; }
    int lastStatus() const { return m_lastStatus; }

private:
    SdkResponse call(std::string_view method, const std::string& path, const std::string& body);

    SdkTransport& m_transport;
    bool m_available = true;
    std::string m_lastCall;
    int m_lastStatus = 0;
};

}  // namespace zevfleet

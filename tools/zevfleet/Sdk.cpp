/*
 * Carries SdkClient's calls to the SDK server as JSON over cpp-httplib. Each SdkClient method
 * builds its body and goes through call(). call() skips the request once an earlier call in the
 * turn went unanswered, and records the method, path and status. HttpTransport turns a thrown
 * exception, a failed exchange or an answer past its limits into status 0, which call() reads as
 * no answer.
 */
#include "zevfleet/Sdk.h"

#include <httplib.h>

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/Clock.h"

namespace zevfleet {

namespace {

using nlohmann::json;

constexpr int kDefaultSdkPort = 9358;

// Nicks may hold bytes that are not UTF-8: they go out replaced rather than failing the dump.
std::string dump(const json& body) {
    // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8 instead of
    // throwing.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

class HttpTransport : public SdkTransport {
public:
    // These bound the connect at 1 s and each read and write at 2 s. A whole call is bounded
    // separately by limits.callMs in exchange.
    HttpTransport(int port, HttpLimits limits) : m_client("127.0.0.1", port), m_limits(limits) {
        m_client.set_connection_timeout(1, 0);
        m_client.set_read_timeout(2, 0);
        m_client.set_write_timeout(2, 0);
    }

    // Any std::exception becomes an empty response, status 0.
    SdkResponse send(std::string_view method, const std::string& path,
                     const std::string& body) override {
        try {
            return exchange(method, path, body);
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    SdkResponse exchange(std::string_view method, const std::string& path,
                         const std::string& body) {
        httplib::Request request;
        request.method = std::string(method);
        request.path = path;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body;
        std::string received;
        // The deadline counts from before the request is sent. It is only checked as pieces of the
        // body arrive, so a stall between pieces is bounded by the read timeout instead.
        std::int64_t deadline = Clock::monotonicMillis() + m_limits.callMs;
        request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t,
                                       std::uint64_t total) {
            // A declared total over the limit is refused at the first piece, before anything is
            // stored. Returning false cancels the exchange, so result is empty and the call
            // reports status 0.
            if (total > m_limits.bodyBytes || received.size() + size > m_limits.bodyBytes) {
                return false;
            }
            if (Clock::monotonicMillis() > deadline) return false;
            received.append(data, size);
            return true;
        };
        httplib::Result result = m_client.send(request);
        if (!result) return {};
        return {result->status, std::move(received)};
    }

    httplib::Client m_client;
    HttpLimits m_limits;
};

}  // namespace

std::unique_ptr<SdkTransport> makeHttpTransport(int port, HttpLimits limits) {
    return std::make_unique<HttpTransport>(port, limits);
}

int sdkPortFromEnvironment() {
    const char* text = std::getenv("AGONES_SDK_HTTP_PORT");
    if (text == nullptr || *text == '\0') return kDefaultSdkPort;
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 65535. "8080x", "0" and "70000" all give 9358.
    return *end == '\0' && port >= 1 && port <= 65535 ? static_cast<int>(port) : kDefaultSdkPort;
}

bool SdkClient::setLabel(const std::string& key, const std::string& value) {
    return call("PUT", "/metadata/label", dump({{"key", key}, {"value", value}})).ok();
}

bool SdkClient::patchCounter(std::optional<long long> count, std::optional<long long> capacity) {
    json body = json::object();
    // A field left out is not sent, so an empty optional leaves that value unchanged on the
    // server. Neither given sends {}.
    if (count) body["count"] = std::to_string(*count);
    if (capacity) body["capacity"] = std::to_string(*capacity);
    return call("PATCH", "/v1beta1/counters/players", dump(body)).ok();
}

bool SdkClient::patchListCapacity(long long capacity) {
    return call("PATCH", "/v1beta1/lists/players", dump({{"capacity", std::to_string(capacity)}}))
        .ok();
}

bool SdkClient::addValue(const std::string& value) {
    return call("POST", "/v1beta1/lists/players:addValue", dump({{"value", value}})).ok();
}

bool SdkClient::removeValue(const std::string& value) {
    return call("POST", "/v1beta1/lists/players:removeValue", dump({{"value", value}})).ok();
}

// A skipped call leaves lastCall and lastStatus as they were. A status of 0 blocks every further
// call until beginTurn.
SdkResponse SdkClient::call(std::string_view method, const std::string& path,
                            const std::string& body) {
    if (!m_available) return {};
    SdkResponse response = m_transport.send(method, path, body);
    m_lastCall = std::string(method) + " " + path;
    m_lastStatus = response.status;
    if (response.status == 0) m_available = false;
    return response;
}

}  // namespace zevfleet

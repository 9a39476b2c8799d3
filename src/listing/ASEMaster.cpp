/*
 * Resolves the master servers that the listing heartbeat goes to, and sends that heartbeat when
 * its schedule says one is due. The addresses are kept in the shared listing state. The primary
 * slot holds the configured primary; when that fails it holds the configured fallback, and when
 * that also fails it holds this machine. A secondary is added only when one resolves. Sends go out
 * on the state's socket, or on the handle passed in when the state has none, and each send is
 * counted with the query traffic.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/Clock.h"
#include "core/Number.h"
#include "core/Settings.h"
#include "listing/ASEQuery.h"
#include "listing/ASEState.h"

namespace {

constexpr int kMasterPort = 27900;
// The built-in fallback master, also when the configured one does not resolve: this machine.
constexpr const char* kFallbackMaster = "127.0.0.1";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "host" or "host:port" to an IPv4 address; the host is a dotted address or a name.
bool resolveMaster(const std::string& text, sockaddr_in* out) {
    std::string host = text;
    int port = kMasterPort;
    // The last colon splits off the port, so "host:27901" gives port 27901. With no colon the port
    // is 27900, and a port outside 1 to 65535 fails the whole lookup.
    std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = parseIntClamped(text.c_str() + colon + 1);
        if (port <= 0 || port > 65535) return false;
    }
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<std::uint16_t>(port));
    // Dotted IPv4 text needs no lookup and returns at once.
    if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
    // Names under .invalid never exist; asking a resolver would only wait on the network.
    if (host.empty() || endsWith(host, ".invalid")) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used. The lookup may block the caller while a resolver
    // answers.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::memcpy(&out->sin_addr, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr,
                sizeof(out->sin_addr));
    freeaddrinfo(found);
    return true;
}

}  // namespace

int ASEMaster_init(const void* ownSocket) {
    AseState& s = aseState();
    const Settings& settings = s.settings;
    std::string primary = settings.aseMasterPrimary.first();
    bool resolved = resolveMaster(primary, &s.primary) || resolveMaster(primary, &s.primary);
    s.hasSecondary = resolveMaster(settings.aseMasterSecondary.first(), &s.secondary);
    // fallback marks that the primary slot does not hold the configured primary. It is passed to
    // the heartbeat schedule on each take.
    s.fallback = !resolved;
    if (s.fallback && !resolveMaster(settings.aseMasterFallback.first(), &s.primary)) {
        resolveMaster(kFallbackMaster, &s.primary);
    }
    // The result stays 1 unless a socket of its own was asked for and could not be opened.
    int result = 1;
    if (ownSocket != nullptr && s.socket < 0) {
        s.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s.socket < 0) result = 0;
    }
    // The schedule returns to its default state on every init.
    s.heartbeat = AseHeartbeatSchedule();
    return result;
}

int ASEMaster_heartbeat(int socketHandle, int queryPort, const char* gameName) {
    AseState& s = aseState();
    // -999 means the module is not ready or has no socket to send from. 0 means no heartbeat was
    // due.
    if (!s.ready || (socketHandle < 0 && s.socket < 0)) return -999;
    auto now = static_cast<std::uint32_t>(Clock::monotonicSeconds() * 1000);
    if (!s.heartbeat.take(now, s.fallback)) return 0;
    std::string text = aseHeartbeatText(queryPort, gameName);
    int from = s.socket >= 0 ? s.socket : socketHandle;
    auto send = [&](const sockaddr_in& to) {
        ssize_t sent = sendto(from, text.data(), text.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        if (sent >= 0) {
            s.counters.bytesSent += static_cast<std::uint64_t>(sent);
            ++s.counters.datagramsSent;
        }
        return static_cast<int>(sent);
    };
    // The secondary is sent first and its result is dropped. The return value is the primary's
    // send, which is negative when the send failed.
    if (s.hasSecondary) send(s.secondary);
    return send(s.primary);
}

bool ASEMaster_usingFallback() { return aseState().fallback; }

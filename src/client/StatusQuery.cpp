/*
 * Builds the one-byte status query and parses its reply. A reply is "EYE1", the nine fields read
 * by readStatus, key and value rules up to an empty key, then player records, each led by a flag
 * byte that says which of six fields follow. Every field is a length-prefixed string, and numbers
 * are parsed from those strings. StatusQuery wraps a ServerSocket opened with the dialled address
 * only, plus a reused receive buffer. queryStatus opens, sends once and polls until a parsed
 * reply, a socket error or the deadline.
 */
#include "client/StatusQuery.h"

#include <poll.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "core/Number.h"
#include "net/ByteReader.h"

namespace zevclient {

namespace {

constexpr char kStatusQuery = 's';
constexpr char kHeader[] = "EYE1";
constexpr std::size_t kHeaderSize = sizeof(kHeader) - 1;
// The longest reply this reads: one fragment's worth.
constexpr std::size_t kMaxReply = 1364;
constexpr int kPlayerFields = 6;

// A string field: a length byte that counts itself, then the text.
bool readField(ByteReader& reader, std::string* text) {
    std::uint8_t length = reader.u8();
    // A length of 4 means 3 text bytes, and 1 gives the empty text that ends the rules. 0 is
    // rejected before `length - 1u` could wrap around.
    if (!reader.ok() || length == 0 || length - 1u > reader.remaining()) return false;
    text->assign(reinterpret_cast<const char*>(reader.current()), length - 1u);
    reader.skip(length - 1u);
    return true;
}

bool readNumber(ByteReader& reader, int* value) {
    std::string text;
    return readField(reader, &text) && parseIntInRange(text.c_str(), INT_MIN, INT_MAX, value);
}

bool readStatus(ByteReader& reader, StatusReply* reply) {
    int passworded = 0;
    bool whole = readField(reader, &reply->gameName) && readNumber(reader, &reply->port) &&
                 readField(reader, &reply->serverName) && readField(reader, &reply->gameType) &&
                 readField(reader, &reply->mapName) && readField(reader, &reply->version) &&
                 readNumber(reader, &passworded) && readNumber(reader, &reply->players) &&
                 readNumber(reader, &reply->maxPlayers);
    // This is set even after a partial read; a false result makes the caller discard the reply.
    reply->passworded = passworded != 0;
    return whole;
}

bool readPlayer(ByteReader& reader, StatusPlayer* player) {
    std::uint8_t flags = reader.u8();
    std::string* fields[kPlayerFields] = {&player->name,  &player->team, &player->skin,
                                          &player->score, &player->ping, &player->time};
    // Bit 0 is the name through bit 5 the time, and higher bits are ignored. For example, flags
    // 0x05 read name and skin, leaving the others empty.
    for (int bit = 0; bit < kPlayerFields; ++bit) {
        if ((flags & (1u << bit)) != 0 && !readField(reader, fields[bit])) return false;
    }
    // This catches a flag byte that was itself cut off.
    return reader.ok();
}

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Bytes encodeStatusQuery() { return {static_cast<unsigned char>(kStatusQuery)}; }

bool parseStatusReply(const unsigned char* data, std::size_t size, StatusReply* reply) {
    if (size < kHeaderSize || std::memcmp(data, kHeader, kHeaderSize) != 0) return false;
    ByteReader reader(data + kHeaderSize, size - kHeaderSize);
    *reply = StatusReply{};
    if (!readStatus(reader, reply)) return false;
    while (true) {
        std::string key;
        std::string value;
        if (!readField(reader, &key)) return false;
        if (key.empty()) break;
        if (!readField(reader, &value)) return false;
        reply->rules.emplace_back(key, value);
    }
    // A single truncated player makes the whole reply fail.
    while (reader.remaining() > 0) {
        StatusPlayer player;
        if (!readPlayer(reader, &player)) return false;
        reply->list.push_back(player);
    }
    return true;
}

bool StatusQuery::open(const sockaddr_in& server, std::string* error) {
    return m_socket.open(server, error);
}

bool StatusQuery::open(const std::string& host, int port, std::string* error) {
    return m_socket.open(host, port, error);
}

bool StatusQuery::send() { return m_socket.send(encodeStatusQuery()); }

ServerSocket::Result StatusQuery::receive(StatusReply* reply) {
    // A datagram longer than kMaxReply is cut to that size, so it rarely parses.
    ServerSocket::Result result = m_socket.receive(&m_received, kMaxReply);
    if (result != ServerSocket::Result::Datagram) return result;
    if (!parseStatusReply(m_received.data(), m_received.size(), reply)) {
        // Any other datagram is reported as Nothing, so the caller keeps waiting.
        return ServerSocket::Result::Nothing;
    }
    return result;
}

bool queryStatus(const std::string& host, int port, int timeoutMs, StatusReply* reply,
                 std::string* error) {
    StatusQuery query;
    if (!query.open(host, port, error)) return false;
    if (!query.send()) {
        *error = "cannot send the status query to " + query.peer();
        return false;
    }
    // The steady clock keeps changes to the wall clock from moving the deadline.
    std::int64_t deadline = nowMillis() + timeoutMs;
    for (std::int64_t now = nowMillis(); now < deadline; now = nowMillis()) {
        ServerSocket::Result result = query.receive(reply);
        if (result == ServerSocket::Result::Datagram) return true;
        // Refused and Failed both end the query with one message.
        if (result != ServerSocket::Result::Nothing) {
            *error = "nothing answers status queries at " + query.peer();
            return false;
        }
        pollfd ready{query.fd(), POLLIN, 0};
        // Inside the loop now < deadline, so the wait is positive. A wakeup by data, a signal or a
        // timeout just goes back to the loop check.
        poll(&ready, 1, static_cast<int>(deadline - now));
    }
    *error =
        "no status reply from " + query.peer() + " within " + std::to_string(timeoutMs) + " ms";
    return false;
}

}  // namespace zevclient

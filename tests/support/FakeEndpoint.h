// An endpoint that sends nothing, for the code that drives the server's own functions without
// sockets: the unit tests, the micro-benchmarks and the fuzzers. It counts what it is handed and,
// unless told to only count, keeps a copy of every datagram. Header-only, with no test framework,
// so that the benchmarks and the fuzzers (built with their own compilers and instrumentation)
// include it as they are.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "net/ServerInterface.h"

struct SentDatagram {
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
};

class FakeEndpoint : public ServerInterface {
public:
    enum class Keep {
        kCopies,      // every datagram lands in `sent`; copying reads each byte
        kCountsOnly,  // only the counters move and the bytes are never read
    };

    // Without a send limit, like the base class; setSendLimit gives it one.
    explicit FakeEndpoint(Keep keep = Keep::kCopies) : m_keep(keep) {}

    // Sees every datagram before it is counted: the fuzzers check the length rules here.
    std::function<void(const sockaddr_in& to, const unsigned char* data, int length)> inspect;

    std::vector<SentDatagram> sent;
    std::int64_t datagrams = 0;
    std::int64_t bytes = 0;

    void clear() {
        sent.clear();
        datagrams = 0;
        bytes = 0;
    }

protected:
    int transmit(const sockaddr_in* destination, const unsigned char* data, int length) override {
        if (inspect) inspect(*destination, data, length);
        if (m_keep == Keep::kCopies) {
            sent.push_back({*destination, std::vector<std::uint8_t>(data, data + length)});
        }
        ++datagrams;
        bytes += length;
        return length;
    }
    void transmitBatch(const OutgoingDatagram* outgoing, int count, int* result) override {
        for (int i = 0; i < count; ++i) {
            result[i] = transmit(&outgoing[i].to, outgoing[i].data, outgoing[i].length);
        }
    }

private:
    Keep m_keep;
};

// a.b.c.d:port.
inline sockaddr_in ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                               std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr =
        htonl(static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
              static_cast<std::uint32_t>(c) << 8 | d);
    return address;
}

// A loopback IPv4 address with `host` as its last octet.
inline sockaddr_in loopbackAddress(int host, std::uint16_t port) {
    return ipv4Address(127, 0, 0, static_cast<std::uint8_t>(host), port);
}

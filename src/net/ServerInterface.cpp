/*
 * Wraps one IPv4 UDP socket: startListening binds it, readData and readBatch take waiting
 * datagrams without blocking, and sendData and sendBatch send through the virtual transmit and
 * transmitBatch. Both send paths share one period limit set by setSendLimit: once
 * m_bytesSentSinceReset reaches m_sendLimit, further datagrams are dropped and counted instead of
 * sent until resetBytesSentSinceReset starts a new period. Sent and dropped bytes together feed
 * m_bytesSentOrDroppedSinceReset, and passing m_sendLimitMaxAllowed closes the socket. Every other
 * method checks m_listening, which only a successful bind sets.
 */
#include "net/ServerInterface.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/Log.h"
#include "core/Settings.h"

namespace {

void logLine(const std::string& text) { Log::getInstance()->writeToLog(text, true, true); }

}  // namespace

// Closes the socket when an endpoint is deleted.
ServerInterface::~ServerInterface() { stopListening(); }

bool ServerInterface::startListening(int port, const char* address) {
    // Binding again closes the previous socket first instead of keeping two descriptors.
    if (m_listening) stopListening();
    if (port <= 0) return false;
    if (port > 65535) {
        logLine("ERROR: Port " + std::to_string(port) + " is out of range.");
        return false;
    }
    // Only the byte totals restart with each bind; the datagram and drop counters keep
    // accumulating.
    m_bytesRead = 0;
    m_bytesSent = 0;

    m_socketHandle = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_socketHandle < 0) {
        logLine("ERROR: Unable to get an open socket.");
        return false;
    }
    // Zeroing the whole structure clears sin_zero before bind.
    m_localAddress = sockaddr_in{};
    m_localAddress.sin_family = AF_INET;
    m_localAddress.sin_addr.s_addr = address != nullptr ? inet_addr(address) : htonl(INADDR_ANY);
    m_localPort = port;
    // The port goes in network byte order: 7777 (0x1E61) is stored as the bytes 0x1E, 0x61.
    m_localAddress.sin_port = htons(static_cast<std::uint16_t>(port));

    // Text that is no address converts to 255.255.255.255, which Linux would let us bind.
    bool unusable = m_localAddress.sin_addr.s_addr == INADDR_NONE;
    // On failure the handle goes back to -1 and m_listening stays false, so the endpoint reads as
    // not listening.
    if (unusable || bind(m_socketHandle, reinterpret_cast<const sockaddr*>(&m_localAddress),
                         sizeof(m_localAddress)) != 0) {
        logLine(
            "ERROR: Unable to bind to the socket. Check that no other instances of ZEVServer.exe "
            "are running and try again.");
        close(m_socketHandle);
        m_socketHandle = -1;
        return false;
    }
    m_listening = true;
    return true;
}

bool ServerInterface::stopListening() {
    if (m_listening) {
        close(m_socketHandle);
        m_socketHandle = -1;
        m_listening = false;
    }
    return true;
}

bool ServerInterface::hasDataArrived(int timeoutMicros) {
    if (!m_listening) return false;
    pollfd entry{m_socketHandle, POLLIN, 0};
    // The whole wait is given in nanoseconds: 500 microseconds become tv_nsec 500000 with tv_sec
    // 0.
    timespec timeout{0, static_cast<long>(timeoutMicros) * 1000};
    // A timeout, an error or an entry without POLLIN all give false.
    return ppoll(&entry, 1, &timeout, nullptr) == 1 && (entry.revents & POLLIN) != 0;
}

int ServerInterface::readData(sockaddr_in* sender, unsigned char* buffer, int size) {
    if (!m_listening) return 0;
    // Reset on each call because recvfrom writes back the sender's actual address length.
    socklen_t senderLength = sizeof(*sender);
    // MSG_DONTWAIT makes this return -1 at once when nothing is waiting; a datagram longer than
    // `size` is cut and the rest is lost.
    ssize_t count = recvfrom(m_socketHandle, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(sender), &senderLength);
    // Failed reads are not counted; an empty datagram counts as one read of 0 bytes.
    if (count >= 0) {
        m_bytesRead += count;
        ++m_datagramsRead;
    }
    return static_cast<int>(count);
}

// Both period counters advance, so the maximum check in dropDatagram sees sends and drops
// together.
void ServerInterface::countSent(int bytes) {
    m_bytesSent += bytes;
    ++m_datagramsSent;
    m_bytesSentSinceReset += static_cast<std::uint32_t>(bytes);
    m_bytesSentOrDroppedSinceReset += static_cast<std::uint32_t>(bytes);
}

void ServerInterface::dropDatagram(int length) {
    ++m_datagramsDropped;
    m_bytesDropped += length;
    m_bytesSentOrDroppedSinceReset += static_cast<std::uint32_t>(length);
    if (m_logDropped) {
        logLine("SERVER-WARNING: " + std::to_string(length) +
                " bytes dropped due to exceeding limit.");
    }
    // A maximum of 0 disables this check. With a maximum of 1000 after 900 bytes sent, dropping
    // 200 makes 1100 and closes the socket.
    if (m_sendLimitMaxAllowed != 0 && m_bytesSentOrDroppedSinceReset > m_sendLimitMaxAllowed) {
        logLine(
            "SERVER-ERROR: Maximum allowed send limit (sent/dropped) per reset hit.  Server will "
            "shut down.");
        stopListening();
    }
}

int ServerInterface::sendData(const sockaddr_in* destination, const unsigned char* data,
                              int length) {
    // The limit is tested before sending, so the datagram that crosses it still goes out whole.
    if (m_sendLimitEnabled && m_bytesSentSinceReset >= m_sendLimit) {
        dropDatagram(length);
        return 0;
    }
    // With a limit of 1000 and 990 bytes sent, a 100-byte datagram goes out (1090 counted) and the
    // next one is dropped.
    int sent = transmit(destination, data, length);
    // A negative send result is returned as is and counted nowhere.
    if (sent > 0) countSent(sent);
    return sent;
}

int ServerInterface::transmit(const sockaddr_in* destination, const unsigned char* data,
                              int length) {
    ssize_t sent = sendto(m_socketHandle, data, static_cast<std::size_t>(length), 0,
                          reinterpret_cast<const sockaddr*>(destination), sizeof(*destination));
    return static_cast<int>(sent);
}

int ServerInterface::readBatch(ReceivedDatagram* datagrams, int max) {
    if (!m_listening || max <= 0) return 0;
    constexpr int kMaxBatch = 64;
    // The stack arrays hold 64 entries, so a larger `max` only takes the first 64.
    if (max > kMaxBatch) max = kMaxBatch;
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    for (int i = 0; i < max; ++i) {
        // Each message points at its own datagram's buffer and address field, so the kernel fills
        // the caller's array directly.
        vectors[i] = iovec{datagrams[i].data, sizeof(datagrams[i].data)};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &datagrams[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof(datagrams[i].from);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int count =
        recvmmsg(m_socketHandle, messages, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
    // -1 when nothing is waiting also gives 0.
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        datagrams[i].length = static_cast<int>(messages[i].msg_len);
        m_bytesRead += datagrams[i].length;
    }
    m_datagramsRead += static_cast<std::uint64_t>(count);
    return count;
}

void ServerInterface::sendBatch(const OutgoingDatagram* datagrams, int count) {
    // Datagrams are gathered until the limit could be reached; then what is gathered goes out
    // first, so each drop decision sees exactly the bytes sent before it.
    int start = 0;
    std::uint32_t gathered = 0;
    for (int i = 0; i < count; ++i) {
        // Example with a limit of 1000 and nothing sent: of three 600-byte datagrams the first two
        // are gathered (1200), the third flushes them and is dropped, as three sendData calls
        // would give.
        if (!m_sendLimitEnabled || m_bytesSentSinceReset + gathered < m_sendLimit) {
            gathered += static_cast<std::uint32_t>(datagrams[i].length);
            continue;
        }
        sendCounted(datagrams + start, i - start);
        start = i + 1;
        gathered = 0;
        if (m_bytesSentSinceReset >= m_sendLimit) {
            dropDatagram(datagrams[i].length);
        } else {
            sendCounted(datagrams + i, 1);
        }
    }
    // Sends what is still gathered; the count may be 0.
    sendCounted(datagrams + start, count - start);
}

void ServerInterface::sendCounted(const OutgoingDatagram* datagrams, int count) {
    // transmitBatch handles at most 64 datagrams, so larger runs go in chunks.
    constexpr int kChunk = 64;
    int sent[kChunk];
    for (int offset = 0; offset < count; offset += kChunk) {
        int chunk = count - offset < kChunk ? count - offset : kChunk;
        transmitBatch(datagrams + offset, chunk, sent);
        for (int i = 0; i < chunk; ++i) {
            if (sent[i] > 0) countSent(sent[i]);
        }
    }
}

void ServerInterface::transmitBatch(const OutgoingDatagram* datagrams, int count, int* sent) {
    constexpr int kChunk = 64;
    mmsghdr messages[kChunk];
    iovec vectors[kChunk];
    for (int i = 0; i < count && i < kChunk; ++i) {
        vectors[i] = iovec{const_cast<unsigned char*>(datagrams[i].data),
                           static_cast<std::size_t>(datagrams[i].length)};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&datagrams[i].to);
        messages[i].msg_hdr.msg_namelen = sizeof(datagrams[i].to);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        // Preset to -1 so a message that is never sent reads as a failure.
        sent[i] = -1;
    }
    int done = 0;
    while (done < count && done < kChunk) {
        int result =
            sendmmsg(m_socketHandle, messages + done, static_cast<unsigned>(count - done), 0);
        // sendmmsg reports how many leading messages went out; skipping one failed message keeps a
        // single bad destination from blocking the rest.
        if (result <= 0) {
            // The first message failed; the others may still go.
            ++done;
            continue;
        }
        for (int i = done; i < done + result; ++i) sent[i] = static_cast<int>(messages[i].msg_len);
        done += result;
    }
}

void ServerInterface::resetBytesSentSinceReset() {
    // Lifetime totals are left as they are.
    m_bytesSentSinceReset = 0;
    m_bytesSentOrDroppedSinceReset = 0;
}

void ServerInterface::setSendLimit(const Settings& settings) {
    m_sendLimit =
        settings.serverSendLimitEnabled ? static_cast<std::uint32_t>(settings.serverSendLimit) : 0;
    m_sendLimitEnabled = m_sendLimit != 0;
    // A missing or negative maximum becomes a huge unsigned value that is never reached.
    m_sendLimitMaxAllowed = static_cast<std::uint32_t>(settings.serverSendLimitMaxAllowed);
    m_logDropped = settings.serverSendLimitLogDropped;
}

// Shares getAsciiAddress's static buffer, so the next conversion overwrites this text.
const char* ServerInterface::getServerIP() const { return getAsciiAddress(&m_localAddress); }

const char* ServerInterface::getAsciiAddress(const sockaddr_in* address) {
    static char text[INET_ADDRSTRLEN];
    // A failed conversion yields an empty string.
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) text[0] = '\0';
    return text;
}

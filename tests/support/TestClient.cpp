/*
 * Builds and exchanges the datagrams a game client sends, with its own AES code rather than the
 * server's. seal puts a two-byte little-endian length before the datagram, zero-pads to whole
 * 16-byte blocks and encrypts with AES-128 in ECB; open checks the block size, decrypts and cuts
 * the datagram back out by that length. send and receive use the general key until a join reply
 * has given the client an id and its unique key, and that key afterwards. What join reads while
 * waiting for its ping answer is queued in m_pending, which receive serves first and quietFor
 * counts as traffic.
 */
#include "support/TestClient.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstring>

namespace {

// AES-128 in ECB over whole blocks, no padding of OpenSSL's own.
Bytes aesEcb(const std::uint8_t key[16], const Bytes& in, bool encrypt) {
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int total = 0;
    EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    // Padding is off because seal zero-pads whole blocks itself, so the ciphertext is as long as
    // the plaintext and open can demand a multiple of 16.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, out.data(), &length, in.data(), static_cast<int>(in.size()));
    total = length;
    EVP_CipherFinal_ex(context, out.data() + total, &length);
    total += length;
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace

const std::uint8_t TestClient::kDefaultGeneralKey[16] = {'Z', 'e', 'v', 'S', 'e', 'r', 'v', 'e',
                                                         'r', 'G', 'e', 'n', 'K', 'e', 'y', '1'};

TestClient::TestClient(std::uint16_t serverPort, const std::string& address,
                       const std::string& serverAddress)
    : m_peer(address), m_serverPort(serverPort), m_serverAddress(serverAddress) {
    std::memcpy(m_generalKey, kDefaultGeneralKey, sizeof(m_generalKey));
}

void TestClient::setGeneralKey(const std::uint8_t key[16]) {
    std::memcpy(m_generalKey, key, sizeof(m_generalKey));
}

Bytes TestClient::joinRequest(const std::string& nick, const std::string& password,
                              std::uint8_t version, std::int8_t clientKind,
                              std::uint32_t checkValue) {
    // Command 1, version and kind come first; the check value follows low byte first, so
    // 0x01020304 becomes 04 03 02 01, then nick, bar, password and a NUL.
    Bytes datagram = {1, version, static_cast<std::uint8_t>(clientKind)};
    for (int shift = 0; shift < 32; shift += 8) {
        datagram.push_back(static_cast<std::uint8_t>(checkValue >> shift));
    }
    datagram.insert(datagram.end(), nick.begin(), nick.end());
    datagram.push_back('|');
    datagram.insert(datagram.end(), password.begin(), password.end());
    datagram.push_back(0);
    return datagram;
}

Bytes TestClient::pingReply(int id, const std::string& nick) {
    // Unsigned arithmetic wraps modulo 2^32: id 2 with nick "Ann" gives kCheckValue - 2 + 3, that
    // is kCheckValue + 1.
    std::uint32_t v =
        kCheckValue - static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(nick.size());
    return Bytes{5,
                 0,
                 static_cast<std::uint8_t>(v),
                 static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 24)};
}

Bytes TestClient::seal(const std::uint8_t key[16], const Bytes& datagram) {
    Bytes plain = {static_cast<std::uint8_t>(datagram.size()),
                   static_cast<std::uint8_t>(datagram.size() >> 8)};
    plain.insert(plain.end(), datagram.begin(), datagram.end());
    // Rounds up to the next multiple of 16 and always adds a block: 7 bytes become 16, but 16
    // bytes become 32.
    plain.resize(plain.size() - plain.size() % 16 + 16, 0);
    return aesEcb(key, plain, true);
}

std::optional<Bytes> TestClient::open(const std::uint8_t key[16], const Bytes& sealed) {
    if (sealed.empty() || sealed.size() % 16 != 0) return std::nullopt;
    Bytes plain = aesEcb(key, sealed, false);
    std::size_t length = plain[0] | (plain[1] << 8);
    // A prefix larger than the decrypted bytes, as a wrong key can give, yields nothing; one that
    // fits is taken as it is and the padding after it dropped.
    if (length + 2 > plain.size()) return std::nullopt;
    return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<long>(length));
}

bool TestClient::send(const Bytes& datagram) {
    return sendRaw(seal(joined() ? m_uniqueKey : m_generalKey, datagram));
}

bool TestClient::sendWithGeneralKey(const Bytes& datagram) {
    return sendRaw(seal(m_generalKey, datagram));
}

bool TestClient::sendRaw(const Bytes& bytes) {
    return m_peer.sendTo(m_serverPort, bytes, m_serverAddress);
}

std::optional<Bytes> TestClient::receive(int timeoutMs) {
    // Datagrams queued by join are already opened, so they come back at once, with no wait and no
    // key choice.
    if (!m_pending.empty()) {
        Bytes first = m_pending.front();
        m_pending.pop_front();
        return first;
    }
    Bytes sealed;
    if (!m_peer.receive(sealed, timeoutMs)) return std::nullopt;
    return open(joined() ? m_uniqueKey : m_generalKey, sealed);
}

std::optional<Bytes> TestClient::receiveWithGeneralKey(int timeoutMs) {
    Bytes sealed;
    if (!m_peer.receive(sealed, timeoutMs)) return std::nullopt;
    return open(m_generalKey, sealed);
}

std::optional<Bytes> TestClient::waitFor(std::uint8_t code, int timeoutMs) {
    // One deadline for the whole wait: each pass gets only the time left. Skipped datagrams,
    // queued ones and ones that fail to open included, are lost.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return std::nullopt;
        std::optional<Bytes> datagram = receive(static_cast<int>(left));
        if (datagram && !datagram->empty() && (*datagram)[0] == code) return datagram;
    }
}

bool TestClient::quietFor(int timeoutMs) {
    // A queued datagram counts as something that arrived, so the answer is false without waiting.
    if (!m_pending.empty()) return false;
    Bytes ignored;
    return !m_peer.receive(ignored, timeoutMs);
}

std::optional<Bytes> TestClient::join(const std::string& nick, const std::string& password) {
    if (!sendWithGeneralKey(joinRequest(nick, password))) return std::nullopt;
    std::optional<Bytes> answer = receiveWithGeneralKey();
    // 37 bytes cover the id at byte 4 and the 16-byte unique key at bytes 21 to 36; any other
    // answer leaves the client unjoined and is returned as is.
    if (answer && answer->size() >= 37 && (*answer)[0] == 1) {
        m_id = (*answer)[4];
        std::memcpy(m_uniqueKey, answer->data() + 21, sizeof(m_uniqueKey));
        send(Bytes{4});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Bytes sealed;
            if (!m_peer.receive(sealed, 100)) continue;
            std::optional<Bytes> opened = open(m_uniqueKey, sealed);
            if (!opened) continue;
            // Only a datagram exactly {5} ends the wait unkept; anything else that opens is queued
            // in arrival order. A timeout still leaves the client joined.
            if (*opened == Bytes{5}) break;
            m_pending.push_back(*opened);
        }
    }
    return answer;
}

/*
 * Turns a chat datagram's bytes into printable text, splits a "/msg " line into recipient tokens
 * and message text, reads "#digits" tokens as player ids, and writes chat packets into a caller's
 * buffer. Nothing here keeps state between calls, so the same input always gives the same result.
 */
#include "game/ChatRules.h"

#include <algorithm>
#include <cstring>

#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace {

// A colour code: the byte and the five that follow it are dropped together.
constexpr unsigned char kColourCode = 0x02;
constexpr std::size_t kColourRun = 6;

}  // namespace

bool startsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares only its own length and gives false, with no read
    // past its end.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string cleanChatText(ByteReader& line) {
    std::span<const unsigned char> rest = line.rest();
    // The code and the type byte are the first two of the bytes that count.
    ByteReader counted(rest.data(), std::min(rest.size(), protocol::kMaxChatDatagram - 2));
    std::string text;
    // At least two bytes must remain, so the final counted byte is never read. For 'A', 0x02, five
    // colour bytes, 'B', 0: 'A' is kept (8 left), the colour run is skipped (2 left), 'B' is kept
    // (1 left), and the loop stops before the 0.
    while (counted.ok() && counted.remaining() > 1 && text.size() < protocol::kMaxChatText) {
        const unsigned char byte = *counted.current();
        counted.skip(byte == kColourCode ? kColourRun : 1);
        if (byte >= 0x20 && byte < 0x7F) text.push_back(static_cast<char>(byte));
    }
    return text;
}

PrivateMessage parsePrivateMessage(const std::string& line) {
    PrivateMessage message;
    // 5 is the length of "/msg ", so the list starts right after it.
    const std::size_t start = 5;
    if (line.size() <= start) return message;
    std::size_t space = line.find(' ', start);
    std::size_t end = std::min(space == std::string::npos ? line.size() : space,
                               start + protocol::kMaxRecipientList);
    // Text is taken only when the space itself closes the list, so a list longer than
    // kMaxRecipientList leaves the text empty.
    if (space != std::string::npos && space == end) message.text = line.substr(space + 1);
    if (end == start) return message;

    std::string token;
    bool ended = false;
    // For "/msg a,b hi" the comma pushes "a", and "b" is still pending when the loop ends; the
    // code after the loop adds it.
    for (std::size_t i = start; i < end && !ended; ++i) {
        if (line[i] == ',') {
            message.recipients.push_back(token);
            token.clear();
            ended = message.recipients.size() == protocol::kMaxRecipients;
            continue;
        }
        token.push_back(line[i]);
        ended = token.size() == protocol::kMaxRecipientToken;
    }
    // If a comma filled the recipient limit, the pending token is dropped and lastEndsList stays
    // false. Otherwise the token is added, even when it is empty, as after a trailing comma.
    if (message.recipients.size() < protocol::kMaxRecipients) {
        message.recipients.push_back(token);
        message.lastEndsList = true;
    }
    return message;
}

int parseRecipientNumber(const std::string& token, int maxPlayers) {
    if (token.size() < 2 || token[0] != '#') return -1;
    long value = 0;
    for (std::size_t i = 1; i < token.size(); ++i) {
        char c = token[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // The bound is checked after every digit, so the value never grows past maxPlayers. With
        // maxPlayers 10, "#12" fails at 12, and "#007" reads as 7.
        if (value > maxPlayers) return -1;
    }
    return static_cast<int>(value);
}

int writeChatLine(unsigned char* out, std::size_t capacity, int senderId, int type,
                  const char* prefix, const std::string& text) {
    ByteWriter writer(out, capacity);
    writer.u8(protocol::GameCode::kChat);
    writer.u8(static_cast<std::uint8_t>(senderId));
    writer.u8(static_cast<std::uint8_t>(type));
    writer.bytes(prefix, std::strlen(prefix));
    writer.bytes(text.data(), text.size());
    writer.u8(0);
    // The sender and type are cut to one byte each. A packet that does not fit gives 0, which
    // replyToAdmin refuses to send.
    return writer.ok() ? static_cast<int>(writer.size()) : 0;
}

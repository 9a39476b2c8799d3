// The pure rules of chat: cleaning a chat line and reading a private message's recipients.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ByteReader;

// Whether `text` begins with `prefix` (chat commands such as "/msg ").
bool startsWith(const std::string& text, const char* prefix);

// The printable text of a chat line: the rest of the datagram after the chat type byte, which
// the reader is past. Only the datagram's first 129 bytes count; a 0x02 byte drops itself and
// the five colour bytes after it; other control and non-ASCII bytes are dropped; the last byte
// that counts is never text. At most 126 characters. The reader ends at the datagram's end.
std::string cleanChatText(ByteReader& line);

struct PrivateMessage {
    std::vector<std::string> recipients;  // at most three tokens of at most 12 characters
    std::string text;                     // what follows the recipient list and its space
    // The last recipient ends the list (no comma follows it); only reaching that one is logged.
    bool lastEndsList = false;
};

// Reads a line that starts with "/msg ": the recipient list runs to the next space; commas
// separate up to three tokens, and a token that reaches 12 characters ends the list. After a
// third comma the rest of the list is ignored, so the last recipient then does not end it.
PrivateMessage parsePrivateMessage(const std::string& line);

// Writes the chat packet [3, sender id, type, prefix, text, NUL] to `out` and returns its
// length, or 0 when it does not fit `capacity`.
int writeChatLine(unsigned char* out, std::size_t capacity, int senderId, int type,
                  const char* prefix, const std::string& text);

// The player id of a "#digits" token when it is 0 to `maxPlayers`; -1 for anything else
// (including a number too large to hold).
int parseRecipientNumber(const std::string& token, int maxPlayers);

// The datagram of every admin command, built within the limits the server reads. A builder
// that takes an argument returns an empty datagram when the argument breaks those limits, so a
// caller never sends what the server would ignore, cut or read as something else.
#pragma once

#include <cstdint>
#include <string>

#include "client/AdminWire.h"
#include "net/Protocol.h"

namespace zevclient::command {

// Whether every byte of `text` is printable ASCII (space to tilde), as chat and ban-list
// entries must be.
bool isPrintableText(const std::string& text);

// [2]: log out.
Bytes quit();
// [5]: the answer to a ping, and a sign of life.
Bytes keepAlive();

// [14, id], [15, id] and [29, id] for a player id from 0 to 127 (one signed byte).
Bytes kick(int playerId);
Bytes ban(int playerId);
Bytes playerAddress(int playerId);

// [16, entry, NUL]: the ban-list entry exactly as the list shows it, at most 31 bytes, no NUL.
Bytes unban(const std::string& entry);
// [17]: the ban list; [18]: a remote shutdown request (the server stops at the second one
// within 4 seconds).
Bytes banList();
Bytes shutdown();
// [26]: reload motd.txt on the server.
Bytes motdReload();
// [27, password, NUL]: the new server password, 1 to 32 bytes, no NUL.
Bytes password(const std::string& newPassword);
// [28, address, NUL]: digits and dots only, at most 20 (the server keeps only those, so
// "1.2.3.4x5" would ban 1.2.3.45). The server refuses fewer than 7 itself.
Bytes banAddress(const std::string& address);
// [30] and [34]: every player's score, or money, reset.
Bytes resetScores();
Bytes resetMoney();
// [31, hour, minute]: 0 to 23 and 0 to 59.
Bytes setTime(int hour, int minute);
// [35, weather]: 0 to 3 (protocol::kWeatherNames).
Bytes setWeather(int weather);
// [38, amount]: added to every player's money by the clients; negative takes.
Bytes addMoney(std::int32_t amount);
// [40, four zero bytes, text, NUL]: replaces motd.txt and reloads it. The server drops the
// file's last byte when it loads it, so a line end is added when the text lacks one. At most
// the 998 characters players are sent, and the line end; no NUL.
Bytes motdSave(const std::string& text);

// The chat type byte of an ordinary line; the server passes it on to the game clients.
constexpr std::uint8_t kChatType = 0;
// The longest chat text that reaches players whole: the server reads only so many bytes of an
// admin chat datagram, code, type and NUL included.
constexpr std::size_t kMaxChatText = protocol::kMaxChatDatagram - 3;
// [3, type, text, NUL]: 1 to 126 printable ASCII characters. The server drops lines that start
// with "/" other than "/me " and "/slap ", and "/msg " starts a private message, so neither is
// taken here: use privateMessage.
Bytes chat(const std::string& text);
// [3, type, "/msg TO TEXT", NUL]: TO is one to three nicks or #ids joined by commas, each at
// most 12 characters; TEXT is printable and the whole line at most 126 characters.
Bytes privateMessage(const std::string& to, const std::string& text);

// Whether `text` is chat the server relays as it is (the first rule of chat()).
bool isPlainChat(const std::string& text);
// Whether `to` is a recipient list privateMessage takes.
bool isRecipientList(const std::string& to);

}  // namespace zevclient::command

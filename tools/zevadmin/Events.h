// What the server sends to a logged-in admin, as readable lines: the game's notices (joins,
// quits, chat, kills, scores, money, pings, time, weather) and the replies to commands.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/AdminWire.h"
#include "client/GamePicture.h"

namespace zevadmin {

using zevclient::Bytes;
using zevclient::GamePicture;

struct EventOptions {
    bool showPings = true;
};

// The line that shows one datagram, naming the players as `game` knows them before the
// datagram changes it; empty for what has nothing to show (pings, player states, unknown codes,
// datagrams too short for their code).
std::string formatEvent(const unsigned char* data, std::size_t size, const GamePicture& game,
                        const EventOptions& options);

// The lines that greet an interactive session after the login.
std::vector<std::string> formatLogin(const GamePicture& game, const std::string& nick, int level);

// "Ann (#3)", or "#3" for an id that `game` does not hold.
std::string playerName(const GamePicture& game, int id);

// The sentences of the one-byte results, shared by the command outcomes and the event lines.
std::string unbanSentence(int result, const std::string& entry);
std::string banAddressSentence(int result, const std::string& address);
std::string shutdownSentence(int result);
std::string motdReloadSentence(int result);
std::string motdSaveSentence(int result);
std::string passwordSentence(int result);
// The entries of a ban-list reply [17, "a|b|"] as they are shown; `size` counts the code byte.
std::vector<std::string> banListEntries(const unsigned char* data, std::size_t size);

// "Sun", "Cloud", "Rain", "Fog", or "type N" for another number.
std::string weatherText(int weather);
// `text` with every byte outside printable ASCII written as \xNN, so that a nick or chat line
// cannot move the cursor or start a line of its own on the operator's terminal.
std::string printable(const std::string& text);

}  // namespace zevadmin

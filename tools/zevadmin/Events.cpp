/*
 * Turns admin datagrams and game state into one-line texts for the console. formatEvent decodes a
 * datagram with zevclient::decodeAdminEvent, names players through the GamePicture, and passes any
 * reply no command waits for to formatReply; an empty string means there is nothing to print. The
 * sentence functions word the results of replies, and callers that know the entry or address pass
 * it in to be quoted. Text that came from the server goes through printable before it is put in a
 * line.
 */
#include "zevadmin/Events.h"

#include <cstdio>

#include "client/Sentences.h"
#include "core/Log.h"
#include "net/Protocol.h"

namespace zevadmin {

namespace {

using zevclient::AdminEvent;
using zevclient::EventKind;

constexpr const char* kPrivateEcho = "/msgr ";
constexpr const char* kPrivate = "/msg ";

std::string clockText(int hour, int minute) {
    char text[16];
    // The minute is padded to two digits, so 9 and 5 print as "9:05".
    std::snprintf(text, sizeof(text), "%d:%02d", hour, minute);
    return text;
}

std::string formatChat(const AdminEvent& event, const GamePicture& game) {
    const std::string& text = event.text;
    if (text.starts_with(kPrivateEcho)) {
        // The echo to the sender is shown with its "/msgr " prefix removed.
        return "private message sent: " + printable(text.substr(std::string(kPrivateEcho).size()));
    }
    if (text.starts_with(kPrivate)) {
        std::size_t from = std::string(kPrivate).size();
        std::size_t space = text.find(' ', from);
        // The targets run up to the first space after "/msg ". When there is no space, the whole
        // rest becomes the targets and the message is empty.
        std::string targets = text.substr(from, space == std::string::npos ? space : space - from);
        std::string message = space == std::string::npos ? "" : text.substr(space + 1);
        return "private " + playerName(game, event.id) + " to " + printable(targets) + ": " +
               printable(message);
    }
    return "chat " + playerName(game, event.id) + ": " + printable(text);
}

std::string formatJoin(const AdminEvent& event) {
    std::string line = "join: " + printable(event.text) + " (#" + std::to_string(event.id) + ")";
    if (!event.address.empty()) line += " from " + printable(event.address);
    return line;
}

std::string formatDeath(const AdminEvent& event, const GamePicture& game) {
    std::string victim = playerName(game, event.id);
    // kNoKiller and kUnnamedKiller are checked against the killer field, and a killer equal to the
    // victim is a suicide. Only the last case names a killer.
    if (event.killer == protocol::kNoKiller) return "death: " + victim + " died";
    std::string with = " (weapon " + std::to_string(event.weapon) + ")";
    if (event.killer == event.id) return "death: " + victim + " killed themself" + with;
    if (event.killer == protocol::kUnnamedKiller) return "death: " + victim + " was killed" + with;
    return "kill: " + playerName(game, event.killer) + " killed " + victim + with;
}

std::string formatBanList(const AdminEvent& event) {
    std::string line = "bans:";
    for (const std::string& entry : event.bans) line += " " + printable(entry);
    // A line still equal to the bare prefix had no entries.
    return line == "bans:" ? "bans: none" : line;
}

// Lines for replies that arrive when no command of this session waits for them.
std::string formatReply(const AdminEvent& event, const GamePicture& game) {
    // The meaning of value depends on the reply kind; each sentence function reads it.
    int result = event.value;
    switch (event.kind) {
        case EventKind::BanList:
            return formatBanList(event);
        case EventKind::PlayerAddress:
            return "address of " + playerName(game, event.id) + ": " + printable(event.text);
        case EventKind::UnbanResult:
            // An empty entry gives the general wording, since no entry to quote is known here.
            return unbanSentence(result, "");
        case EventKind::ShutdownResult:
            return shutdownSentence(result);
        case EventKind::MotdReloadResult:
            return motdReloadSentence(result);
        case EventKind::PasswordResult:
            return passwordSentence(result);
        case EventKind::BanAddressResult:
            return banAddressSentence(result, "");
        case EventKind::MotdSaveResult:
            return motdSaveSentence(result);
        default:
            return "";
    }
}

}  // namespace

std::string playerName(const GamePicture& game, int id) {
    const zevclient::PlayerRecord* player = game.player(id);
    // Appended rather than `"#" + std::to_string(id)`, which GCC 12 at -O3 warns about falsely.
    std::string number = "#";
    number.append(std::to_string(id));
    // An unknown id prints as "#5"; a known one prints as "nick (#5)".
    return player == nullptr ? number : printable(player->nick) + " (" + number + ")";
}

std::string formatEvent(const unsigned char* data, std::size_t size, const GamePicture& game,
                        const EventOptions& options) {
    AdminEvent event = zevclient::decodeAdminEvent(data, size);
    // Built once, because several cases below use it.
    std::string name = playerName(game, event.id);
    switch (event.kind) {
        case EventKind::Chat:
            return formatChat(event, game);
        case EventKind::PlayerJoined:
            return formatJoin(event);
        case EventKind::PlayerLeft:
            return "quit: " + name + ", " + zevclient::leaveReason(event.value);
        case EventKind::Death:
            return formatDeath(event, game);
        case EventKind::Score:
            return "score: " + name + " " + std::to_string(event.value);
        case EventKind::PingReport:
            // A hidden ping report gives an empty line, which the caller does not print.
            if (!options.showPings) return "";
            return "ping: " + name + " " + std::to_string(event.value) + " ms";
        case EventKind::ScoresReset:
            return "scores reset by an admin";
        case EventKind::Time:
            return "time " + clockText(event.hour, event.minute);
        case EventKind::TimeSet:
            return "time set by an admin to " + clockText(event.hour, event.minute);
        case EventKind::Weather:
            return "weather " + weatherText(event.value);
        case EventKind::WeatherSet:
            return "weather set by an admin to " + weatherText(event.value);
        case EventKind::MoneyReset:
            return "money reset by an admin";
        case EventKind::Money:
            return "money: " + name + " " + std::to_string(event.value);
        case EventKind::MoneyAdded:
            return "money: an admin added " + std::to_string(event.value) + " for every player";
        default:
            return formatReply(event, game);
    }
}

std::vector<std::string> formatLogin(const GamePicture& game, const std::string& nick, int level) {
    const zevclient::JoinInfo& info = game.server();
    std::vector<std::string> lines;
    lines.push_back("logged in to '" + printable(info.serverName) + "' as " + printable(nick) +
                    " (admin id " + std::to_string(info.adminId) + ", level " +
                    std::to_string(level) + ")");
    const protocol::MapInfo* map = protocol::findMap(info.mapNumber);
    // A map number that findMap does not know is printed as the number.
    lines.push_back("map " +
                    (map != nullptr ? std::string(map->name) : std::to_string(info.mapNumber)) +
                    ", game mode " + std::to_string(info.gameMode) + ", time " +
                    clockText(info.hour, info.minute) + ", weather " + weatherText(info.weather) +
                    ", " + std::to_string(game.players().size()) + " of " +
                    std::to_string(info.maxPlayers) + " players");
    // Players are listed in the order game.players() iterates.
    for (const auto& [id, player] : game.players()) {
        std::string line = "player " + printable(player.nick) + " (#" + std::to_string(id) +
                           "): score " + std::to_string(player.score);
        if (player.hasMoney) line += ", money " + std::to_string(player.money);
        lines.push_back(line);
    }
    return lines;
}

std::string unbanSentence(int result, const std::string& entry) {
    std::string quoted = entry.empty() ? "" : " '" + printable(entry) + "'";
    // 1 means success; any other result gets the not-found wording.
    if (result == 1) return "unbanned" + quoted;
    return "no ban-list entry reads exactly" + (quoted.empty() ? " that" : quoted) +
           " (entries must be given as the ban list shows them)";
}

std::string banAddressSentence(int result, const std::string& address) {
    std::string quoted = address.empty() ? "" : " '" + printable(address) + "'";
    if (result == 1) return "banned" + quoted;
    return "the server refused to ban" + quoted + ": an address needs at least " +
           std::to_string(protocol::kMinBanAddress) + " digits and dots";
}

std::string shutdownSentence(int result) {
    switch (result) {
        case 1:
            // Results 1 to 4 have sentences; any other value is shown as a number.
            return "shutdown armed: a second request within 4 seconds stops the server";
        case 2:
            return "shutdown request too late after the first; armed again";
        case 3:
            return "the server is shutting down";
        case 4:
            return "remote shutdown is disabled on the server (AdminAllowShutdown)";
        default:
            return "unknown shutdown answer " + std::to_string(result);
    }
}

std::string motdReloadSentence(int result) {
    // Any result other than 1 counts as a failure.
    return result == 1 ? "message of the day reloaded" : "the server could not open motd.txt";
}

std::string motdSaveSentence(int result) {
    return result == 1 ? "motd.txt saved" : "the server could not write motd.txt";
}

std::string passwordSentence(int result) {
    return result == 1 ? "server password changed"
                       : "the server kept its password (ServerPassword is not in its "
                         "configuration)";
}

std::vector<std::string> banListEntries(const unsigned char* data, std::size_t size) {
    std::vector<std::string> entries;
    // The first byte is not part of the list and is skipped. An empty datagram gives no entries.
    if (size == 0) return entries;
    for (const std::string& entry : zevclient::splitBanList(data + 1, size - 1)) {
        entries.push_back(printable(entry));
    }
    return entries;
}

std::string weatherText(int weather) {
    // A number outside the known weathers prints as "type N".
    if (weather >= 0 && weather < protocol::kWeatherCount) return protocol::kWeatherNames[weather];
    return "type " + std::to_string(weather);
}

std::string printable(const std::string& text) { return Log::printable(text); }

}  // namespace zevadmin

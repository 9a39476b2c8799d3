/*
 * Turns the words of one zevadmin command into a Command. parseCommand looks the first word up in
 * a table of names and argument counts, resets the Command, and hands the arguments to a parser
 * for that kind. The parser checks the arguments and stores the datagram from a zevclient::command
 * encoder. Encoders return an empty datagram for input they refuse, and the parsers turn that into
 * a one-line error. A password command without its argument and every motd-save leave the datagram
 * empty for encodePassword and encodeMotdSave to fill later.
 */
#include "zevadmin/Command.h"

#include <strings.h>

#include <climits>

#include "client/AdminCommands.h"
#include "core/Number.h"
#include "net/Protocol.h"
#include "zevadmin/Events.h"

namespace zevadmin {

// The argument counts this text gives each command must agree with kCommandShapes below; change
// both together.
const char* const kCommandHelp =
    "commands:\n"
    "  kick ID            remove player ID (a number, or #ID) from the game\n"
    "  ban ID             remove player ID and ban its address\n"
    "  ip ID              print the address of player ID\n"
    "  bans               print the ban list, one entry a line\n"
    "  ban-ip ADDRESS     ban ADDRESS, digits and dots; an octet 0 matches any (10.0.0.0)\n"
    "  unban ENTRY        remove the ban-list entry written exactly as ENTRY\n"
    "  say TEXT           chat to every player and admin (/me and /slap work too)\n"
    "  msg TO TEXT        private message; TO is up to three nicks or #IDs joined by commas\n"
    "  time HOUR MINUTE   set the game time (HOUR:MINUTE works too)\n"
    "  weather W          set the weather: sun, cloud, rain, fog, or 0 to 3\n"
    "  password [NEW]     change the server's join password (asked for when NEW is left out)\n"
    "  motd-reload        reload motd.txt on the server\n"
    "  motd-save FILE     replace the server's motd.txt with FILE and reload it\n"
    "  reset-scores       set every player's score to 0\n"
    "  reset-money        reset every player's money\n"
    "  add-money N        add N (negative to take) to every player's money\n"
    "  shutdown           stop the server (sends the second request the server asks for)\n"
    "interactive only:\n"
    "  pings on|off       show or hide the players' ping reports (shown at first)\n"
    "  help               this list\n"
    "  quit               log out and leave; so does the end of the input\n"
    "\n"
    "A command succeeds when the server answers it or announces its effect. The server does\n"
    "not answer kick, ban, ip, say, msg, time, weather, the resets and add-money when they have\n"
    "no effect, so each is followed by a ban-list request: when that answer comes first, an\n"
    "unknown player id fails the command, and a weather change on a server with random\n"
    "weather off, which the server stores without announcing it, counts as done.\n";

namespace {

namespace command = zevclient::command;

// Same order as protocol::kWeatherNames, so parseWeather returns the same index for "sun" and
// "sunny".
const char* const kWeatherAdjectives[protocol::kWeatherCount] = {"sunny", "cloudy", "rainy",
                                                                 "foggy"};

// A whole number from `low` to `high`, written without a sign of its own for positives.
bool toInt(const std::string& text, long low, long high, int* out) {
    // Empty text is refused before text[0] is read. A leading '+' is refused here, whatever
    // parseIntInRange would make of it, so "+5" fails and "-5" can pass when low allows it.
    return !text.empty() && text[0] != '+' && parseIntInRange(text.c_str(), low, high, out);
}

// Joins words[from] onward with single spaces, so spacing in the input is lost: "say a   b" sends
// "a b". A from at or past the end gives an empty string.
std::string joinWords(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

bool parsePlayerId(const std::string& word, Command* command, std::string* error) {
    int id = 0;
    // "#7" and "7" both give 7. A lone "#" leaves empty text, which toInt refuses. The word is
    // never empty here, because it comes from a split on whitespace.
    if (!toInt(word[0] == '#' ? word.substr(1) : word, 0, 127, &id)) {
        *error = "a player id is a number from 0 to 127, not '" + printable(word) + "'";
        return false;
    }
    command->playerId = id;
    // Only Kick, Ban and Ip reach this parser, so the default branch builds Ip's address request.
    switch (command->kind) {
        case CommandKind::Kick:
            command->datagram = command::kick(id);
            break;
        case CommandKind::Ban:
            command->datagram = command::ban(id);
            break;
        default:
            command->datagram = command::playerAddress(id);
            break;
    }
    return true;
}

bool parseTime(const std::vector<std::string>& args, Command* command, std::string* error) {
    std::string hour = args[0];
    std::string minute;
    std::size_t colon = hour.find(':');
    // "time 12:30" splits at the colon into hour "12" and minute "30". "time 12" leaves the minute
    // empty, which toInt refuses. "time 12:30 5" keeps "12:30" as the hour, which fails.
    if (args.size() == 1 && colon != std::string::npos) {
        minute = hour.substr(colon + 1);
        hour.resize(colon);
    } else if (args.size() == 2) {
        minute = args[1];
    }
    // Hour and minute are parsed straight into the Command. On failure the partly filled Command
    // is returned along with false.
    if (!toInt(hour, 0, 23, &command->hour) || !toInt(minute, 0, 59, &command->minute)) {
        *error = "the time is HOUR MINUTE, 0 to 23 and 0 to 59";
        return false;
    }
    command->datagram = command::setTime(command->hour, command->minute);
    return true;
}

bool checkChat(const std::string& text, std::string* error) {
    // Empty or non-printable text is reported before the length, so an over-long line with a
    // control byte gets the printable-text error.
    if (text.empty() || !zevclient::command::isPrintableText(text)) {
        *error = "chat is one or more printable ASCII characters";
    } else if (text.size() > command::kMaxChatText) {
        *error = "chat is at most " + std::to_string(command::kMaxChatText) + " characters";
    } else {
        return true;
    }
    return false;
}

bool parseSay(const std::string& text, Command* command, std::string* error) {
    if (!checkChat(text, error)) return false;
    // A private message typed as say is turned away to msg, where the recipient list is checked.
    if (text.starts_with("/msg ")) {
        *error = "use msg TO TEXT for a private message";
        return false;
    }
    // Only chat that isPlainChat accepts is sent; any other text starting with / gets the error
    // naming the server's rule.
    if (!command::isPlainChat(text)) {
        *error = "the server drops chat that starts with / (but /me and /slap)";
        return false;
    }
    command->text = text;
    command->datagram = command::chat(text);
    return true;
}

bool parseMsg(const std::vector<std::string>& args, Command* command, std::string* error) {
    std::string message = joinWords(args, 1);
    // The whole line "/msg TO MESSAGE" must pass checkChat as well as the message alone, so the
    // length limit covers the recipients. With TO "bob", the first 9 characters go to "/msg bob ",
    // and the message can be at most kMaxChatText - 9 characters.
    std::string line = "/msg " + args[0] + " " + message;
    if (!command::isRecipientList(args[0])) {
        *error = "TO is one to three nicks or #IDs joined by commas, each at most 12 long";
        return false;
    }
    if (!checkChat(message, error) || !checkChat(line, error)) return false;
    // The server answers the sender with the message behind "/msgr ".
    command->text = "/msgr " + message;
    command->datagram = command::privateMessage(args[0], message);
    return true;
}

bool parseBanAddress(const std::string& address, Command* command, std::string* error) {
    // banAddress returns an empty datagram for text it will not encode, so the empty check is the
    // address check.
    command->datagram = command::banAddress(address);
    if (command->datagram.empty()) {
        *error = "an address to ban is digits and dots, like 1.2.3.4 or 10.0.0.0";
        return false;
    }
    command->text = address;
    return true;
}

bool parseUnban(const std::string& entry, Command* command, std::string* error) {
    command->datagram = command::unban(entry);
    // Both a non-printable entry and an encoder refusal get the same error, which names the length
    // limit.
    if (!zevclient::command::isPrintableText(entry) || command->datagram.empty()) {
        *error = "a ban-list entry is at most " + std::to_string(protocol::kMaxUnbanText) +
                 " printable characters";
        return false;
    }
    command->text = entry;
    return true;
}

bool parseAmount(const std::string& word, Command* command, std::string* error) {
    int amount = 0;
    // The bounds are those of the int32_t amount field. Anything outside them, or any non-number,
    // gets the error.
    if (!toInt(word, INT32_MIN, INT32_MAX, &amount)) {
        *error = "the amount is a whole number from -2147483648 to 2147483647";
        return false;
    }
    command->amount = amount;
    command->datagram = command::addMoney(amount);
    return true;
}

bool parseWeatherWord(const std::string& word, Command* command, std::string* error) {
    command->weather = parseWeather(word);
    if (command->weather < 0) {
        *error = "the weather is sun, cloud, rain, fog or 0 to 3";
        return false;
    }
    command->datagram = command::setWeather(command->weather);
    return true;
}

// minArgs and maxArgs count the words after the command word.
struct CommandShape {
    const char* name;
    CommandKind kind;
    std::size_t minArgs;
    std::size_t maxArgs;
};

// An upper bound no command line reaches, used by commands that take the rest of the line.
constexpr std::size_t kRest = 1000;

// parseCommand searches this table in order. Interactive words such as quit, help and pings are
// handled before it is consulted.
const CommandShape kCommandShapes[] = {
    {"kick", CommandKind::Kick, 1, 1},
    {"ban", CommandKind::Ban, 1, 1},
    {"ip", CommandKind::Ip, 1, 1},
    {"bans", CommandKind::Bans, 0, 0},
    {"ban-ip", CommandKind::BanIp, 1, 1},
    {"unban", CommandKind::Unban, 1, 1},
    {"say", CommandKind::Say, 1, kRest},
    {"msg", CommandKind::Msg, 2, kRest},
    {"time", CommandKind::Time, 1, 2},
    {"weather", CommandKind::Weather, 1, 1},
    {"password", CommandKind::Password, 0, 1},
    {"motd-reload", CommandKind::MotdReload, 0, 0},
    {"motd-save", CommandKind::MotdSave, 1, 1},
    {"reset-scores", CommandKind::ResetScores, 0, 0},
    {"reset-money", CommandKind::ResetMoney, 0, 0},
    {"add-money", CommandKind::AddMoney, 1, 1},
    {"shutdown", CommandKind::Shutdown, 0, 0},
};

// parseCommand has already checked the argument count against the shape, so args[0] exists for
// every kind that reads it.
bool parseArguments(const std::vector<std::string>& args, Command* command, std::string* error) {
    switch (command->kind) {
        case CommandKind::Kick:
        case CommandKind::Ban:
        case CommandKind::Ip:
            return parsePlayerId(args[0], command, error);
        case CommandKind::BanIp:
            return parseBanAddress(args[0], command, error);
        case CommandKind::Unban:
            return parseUnban(args[0], command, error);
        case CommandKind::Say:
            return parseSay(joinWords(args, 0), command, error);
        case CommandKind::Msg:
            return parseMsg(args, command, error);
        case CommandKind::Time:
            return parseTime(args, command, error);
        case CommandKind::Weather:
            return parseWeatherWord(args[0], command, error);
        case CommandKind::Password:
            // The line is echoed with every outcome, on screens and into cron mail and logs.
            if (!args.empty()) command->line = "password ****";
            // With no argument the datagram stays empty and the parse still succeeds.
            return args.empty() || encodePassword(args[0], &command->datagram, error);
        case CommandKind::MotdSave:
            // Only the file name is kept here; the datagram is built later with encodeMotdSave.
            command->text = args[0];
            return true;
        case CommandKind::AddMoney:
            return parseAmount(args[0], command, error);
        case CommandKind::Bans:
            command->datagram = command::banList();
            return true;
        case CommandKind::MotdReload:
            command->datagram = command::motdReload();
            return true;
        case CommandKind::ResetScores:
            command->datagram = command::resetScores();
            return true;
        case CommandKind::ResetMoney:
            command->datagram = command::resetMoney();
            return true;
        // Shutdown is the only kind without a case of its own, so it is the one that reaches the
        // default.
        default:
            command->datagram = command::shutdown();
            return true;
    }
}

}  // namespace

bool parseCommand(const std::vector<std::string>& words, Command* command, std::string* error) {
    if (words.empty()) {
        *error = "no command";
        return false;
    }
    // A linear search. A word that matches no name falls through to the unknown-command error.
    for (const CommandShape& shape : kCommandShapes) {
        if (words[0] != shape.name) continue;
        std::vector<std::string> args(words.begin() + 1, words.end());
        if (args.size() < shape.minArgs || args.size() > shape.maxArgs) {
            *error = std::string("wrong number of arguments for ") + shape.name + " (see help)";
            return false;
        }
        *command = Command{};
        command->kind = shape.kind;
        // For password with an argument, parseArguments later overwrites this with the masked
        // line.
        command->line = joinWords(words, 0);
        return parseArguments(args, command, error);
    }
    *error = "unknown command '" + printable(words[0]) + "' (see help)";
    return false;
}

bool encodePassword(const std::string& password, Bytes* datagram, std::string* error) {
    *datagram = command::password(password);
    // command::password returns empty for a password it refuses; the error gives the allowed
    // length.
    if (datagram->empty()) {
        *error = "the server password is 1 to " + std::to_string(protocol::kMaxPasswordLength) +
                 " characters";
        return false;
    }
    return true;
}

bool encodeMotdSave(const std::string& text, Bytes* datagram, std::string* error) {
    *datagram = command::motdSave(text);
    // motdSave returns empty on refusal, and the reason is worked out here. A NUL byte is checked
    // first, so a long text holding a NUL gets the NUL error.
    if (!datagram->empty()) return true;
    if (text.find('\0') != std::string::npos) {
        *error = "the message of the day cannot hold a NUL byte";
    } else {
        *error = "the message of the day is at most " + std::to_string(protocol::kMaxMotdText) +
                 " characters and its line end";
    }
    return false;
}

int parseWeather(const std::string& text) {
    for (int i = 0; i < protocol::kWeatherCount; ++i) {
        // strcasecmp makes "SUN", "Cloudy" and "foggy" all match.
        if (strcasecmp(text.c_str(), protocol::kWeatherNames[i]) == 0 ||
            strcasecmp(text.c_str(), kWeatherAdjectives[i]) == 0) {
            return i;
        }
    }
    // Only a single digit below kWeatherCount is taken, so "2" gives 2 while "02" and "4" give -1.
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + protocol::kWeatherCount) {
        return text[0] - '0';
    }
    return -1;
}

}  // namespace zevadmin

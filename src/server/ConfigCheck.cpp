/*
 * Checks the loaded configuration for text that the server accepts but reads differently from how
 * it is written, and logs each finding, mostly as a WARNING. The findings are unknown or repeated
 * keys, values cut at a space, integers and flags whose text parses to something else, files that
 * cannot be written or read, near misses of ZEV_ environment variables, and ban-file lines that do
 * not mean what they look like. reportConfigurationWarnings runs the checks in a fixed order. It
 * first detects Windows line ends for the whole file. checkKeys then fills a map from each key to
 * the last line that set it, and checkValues uses that map to label its warnings with a line or an
 * environment variable. Each check returns how many problems it counted, and the total is the sum.
 */
#include "server/ConfigCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "core/ArgumentList.h"
#include "core/Conf.h"
#include "core/Log.h"
#include "core/Number.h"
#include "core/Settings.h"

namespace {

void logLine(const std::string& text) { Log::getInstance()->writeToLog(text, true, true); }

// Accepts one optional sign followed by at least one digit and nothing else. So "-7" passes, while
// "", "+", " 12" and "12a" fail. There is no range test: a digit string of any length passes.
bool isPlainInteger(const std::string& text) {
    // Skips one leading sign; on empty text start stays 0, so the next test rejects it.
    std::size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (start == text.size()) return false;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

// The key's latest line, as checkKeys recorded it. A key that never appeared in the file gets no
// prefix.
std::string lineLabel(const std::map<std::string, int>& lastLine, const std::string& key) {
    auto it = lastLine.find(key);
    return it == lastLine.end() ? std::string() : "Line " + std::to_string(it->second) + ": ";
}

// A value that a variable gave (and no option replaced) is the variable's: naming the file's line
// would send an operator to a line that says something else.
std::string valueLabel(const std::map<std::string, int>& lastLine, const SettingKey& row) {
    ArgumentList* args = ArgumentList::getInstance();
    // Only rows with a short option can be replaced from the command line, and either spelling of
    // the option counts.
    bool replaced = row.shortOption != nullptr &&
                    (args->isArgumentSet(row.shortOption) || args->isArgumentSet(row.longOption));
    std::string variable = environmentName(row.key);
    const char* value = std::getenv(variable.c_str());
    // An empty variable counts as unset here, so the label falls back to the file's line.
    if (!replaced && value != nullptr && *value != '\0') return variable + ": ";
    return lineLabel(lastLine, row.key);
}

// Returns 1 so that callers can add the result straight into their counts.
int warn(const std::string& text) {
    logLine("WARNING: " + text);
    return 1;
}

bool endsWithReturn(const std::string& text) { return !text.empty() && text.back() == '\r'; }

// A file saved with Windows line ends: every value (and every blank line, as a key of its own)
// ends with a carriage return, which the server keeps. Said once instead of at every line.
bool hasWindowsLineEnds() {
    // Returns at the first key or value that ends in a carriage return.
    for (const ConfLine& entry : Conf::getInstance()->getKeyLines()) {
        if (endsWithReturn(entry.valueText) || endsWithReturn(entry.key)) return true;
    }
    return false;
}

std::string withoutReturn(const std::string& text, bool windowsLineEnds) {
    // Strips one trailing '\r' only when the file as a whole was found to have Windows line ends;
    // in any other file a stray '\r' stays in the text.
    return windowsLineEnds && endsWithReturn(text) ? text.substr(0, text.size() - 1) : text;
}

// The value scan keeps only the first word of an unquoted value, and nothing at all after two
// spaces.
int checkValueText(const ConfLine& entry, bool windowsLineEnds) {
    std::string where = "Line " + std::to_string(entry.line) + ": ";
    std::string text = withoutReturn(entry.valueText, windowsLineEnds);
    // Empty values are not checked, and neither is any value containing a double quote anywhere.
    if (text.empty() || text.find('"') != std::string::npos) return 0;
    std::string key = Log::printable(entry.key);
    // A leading space in the value text is the second of two spaces after the key, which, as the
    // warning states, loses the value.
    if (text[0] == ' ') {
        return warn(where + "two spaces after " + key + ": its value is lost (use one space).");
    }
    std::size_t space = text.find(' ');
    // A space followed only by spaces is trailing blank and loses nothing. "abc def" instead warns
    // "only 'abc' is read from 'abc def'".
    if (space == std::string::npos || text.find_first_not_of(' ', space) == std::string::npos) {
        return 0;
    }
    return warn(where + "only '" + Log::printable(text.substr(0, space)) + "' is read from '" +
                Log::printable(text) + "'; write a value with spaces in double quotes.");
}

// Walks the lines in file order. lastLine records the latest line for each raw key, so a repeated
// key names the line it replaces. Unknown keys are recorded too, and every non-blank key has its
// value text checked.
int checkKeys(std::map<std::string, int>* lastLine, bool windowsLineEnds) {
    int warnings = 0;
    for (const ConfLine& entry : Conf::getInstance()->getKeyLines()) {
        std::string bareKey = withoutReturn(entry.key, windowsLineEnds);
        // Blank lines arrive as keys of their own (just "\r" in a file with Windows line ends) and
        // are skipped.
        if (bareKey.empty()) continue;
        std::string key = Log::printable(entry.key);
        if (findSettingKey(entry.key) == nullptr) {
            warnings += warn("Line " + std::to_string(entry.line) + ": unknown key '" + key +
                             "' is ignored.");
        } else if (lastLine->count(entry.key) != 0) {
            warnings += warn("Line " + std::to_string(entry.line) + ": " + key +
                             " is given again; it replaces line " +
                             std::to_string((*lastLine)[entry.key]) + ".");
        }
        (*lastLine)[entry.key] = entry.line;
        warnings += checkValueText(entry, windowsLineEnds);
    }
    return warnings;
}

int checkIntegerText(const std::string& where, const std::string& key, const char* value,
                     bool windowsLineEnds) {
    // No text in the store means there is nothing to check. The carriage return is stripped only
    // for this test; the message quotes and parses the raw value.
    if (value == nullptr || isPlainInteger(withoutReturn(value, windowsLineEnds))) return 0;
    // Shows the number parseIntClamped makes of the text, so the operator sees what the server
    // will use.
    return warn(where + key + " '" + Log::printable(value) + "' is read as " +
                std::to_string(parseIntClamped(value)) + ".");
}

int checkFlagText(const std::string& where, const std::string& key, const char* value,
                  bool windowsLineEnds) {
    if (value == nullptr) return 0;
    std::string text = withoutReturn(value, windowsLineEnds);
    // Only the exact texts "0" and "1" pass. "01" or "yes" is reported as on or off according to
    // what parseIntClamped returns for it.
    if (text == "0" || text == "1") return 0;
    bool on = parseIntClamped(value) == 1;
    return warn(where + key + " '" + Log::printable(text) + "' is read as " + (on ? "on" : "off") +
                " (use 1 for on, 0 for off).");
}

// The texts are the store's: the warnings quote what the file says.
int checkValues(const std::map<std::string, int>& lastLine, bool windowsLineEnds,
                const Settings& settings) {
    Conf* conf = Conf::getInstance();
    int warnings = 0;
    // Integers are checked first and then flags, each kind in the table's order, so the warnings
    // come out grouped by kind.
    for (SettingKind kind : {SettingKind::kInteger, SettingKind::kFlag}) {
        for (const SettingKey& row : settingKeys()) {
            if (row.kind != kind) continue;
            // valueLabel picks the variable when one supplied the value, otherwise the file's
            // line.
            std::string where = valueLabel(lastLine, row);
            const char* value = conf->getConfEntryValue(row.key);
            warnings += kind == SettingKind::kInteger
                            ? checkIntegerText(where, row.key, value, windowsLineEnds)
                            : checkFlagText(where, row.key, value, windowsLineEnds);
        }
    }
    int maximum = settings.serverSendLimitMaxAllowed;
    // Only a positive limit is reported. findSettingKey must find this row, because its result is
    // dereferenced without a test.
    if (maximum > 0) {
        warnings += warn(valueLabel(lastLine, *findSettingKey("ServerSendLimitMaxAllowed")) +
                         "ServerSendLimitMaxAllowed is " + std::to_string(maximum) +
                         ": anyone who can make the server reply that much in one second can "
                         "close its game port.");
    }
    return warnings;
}

std::string folderOf(const std::string& path) {
    // Examples: "logs/a.log" gives "logs", "a.log" gives "." and "/a.log" gives "/".
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file the server rewrites in place (the log) needs the file, or its folder when it is
// missing; one it replaces through a temporary file and a rename needs the folder as well.
int checkWritable(const char* what, const std::string& path, bool replacedByRename,
                  const char* consequence) {
    // access() tests against the process's real user and group ids.
    bool exists = access(path.c_str(), F_OK) == 0;
    bool folderWritable = access(folderOf(path).c_str(), W_OK | X_OK) == 0;
    bool fileWritable = exists && access(path.c_str(), W_OK) == 0;
    // An existing file must be writable, and if it is replaced by a rename its folder must be
    // writable and searchable too. A missing file needs only the folder. Example: a writable
    // metrics file in a read-only folder fails, but a log file in the same place passes.
    bool ok = exists ? fileWritable && (folderWritable || !replacedByRename) : folderWritable;
    if (ok) return 0;
    return warn(std::string(what) + " '" + Log::printable(path) + "' cannot be written; " +
                consequence);
}

// The log file as setupLog chooses it: -l, then --log, then the LogFile key.
int checkLogFile(const Settings& settings) {
    ArgumentList* args = ArgumentList::getInstance();
    // The first of the two options that is set decides, and the LogFile key is then not looked at.
    for (const char* option : {"-l", "--log"}) {
        if (!args->isArgumentSet(option)) continue;
        // Any count other than exactly one value is logged as an error and counted once.
        if (args->getArgumentValueCount(option) != 1) {
            logLine(std::string("ERROR: Invalid number of arguments for '") + option + "'.");
            return 1;
        }
        return checkWritable(option, args->getArgumentValue(option, 0), false,
                             "the server would run without a log file.");
    }
    if (!settings.logFile.given) return 0;
    // A given key with no single value is reported as having the wrong number of values.
    if (settings.logFile.single() == nullptr) {
        logLine("ERROR: Invalid number of values for 'LogFile' in the configuration file.");
        return 1;
    }
    return checkWritable("LogFile", settings.logFile.single(), false,
                         "the server would run without a log file.");
}

// The admin endpoint as the start-up opens it: a failure only leaves administration off.
int checkAdminEndpoint(const Settings& settings) {
    // The conditions are tested in start-up order. The first that fails is logged and counted as
    // one, and the rest are skipped. Only the upper bound of the port is tested.
    if (!settings.adminServer) return 0;
    int port = settings.adminPort;
    const char* address = settings.adminIPAddress.first();
    if (port > 65535) {
        logLine("ERROR: Port " + std::to_string(port) + " is out of range.");
        logLine("Could not start admin server.");
        return 1;
    }
    if (address != nullptr && inet_addr(address) == INADDR_NONE) {
        logLine("ERROR: AdminIPAddress '" + Log::printable(address) +
                "' is not an IPv4 address; the port could not be bound.");
        logLine("Could not start admin server.");
        return 1;
    }
    if (settings.adminPassword.first() == nullptr) {
        logLine("No password set for administration, administration access disabled.");
        return 1;
    }
    if (settings.adminPlus && settings.adminPlusPassword.first() == nullptr) {
        logLine("No admin+ password set, admin+ disabled.");
        return 1;
    }
    return 0;
}

// What the session prints while it starts.
int checkSessionSettings(const Settings& settings) {
    // In listen mode the server-password check below is skipped.
    bool listen = Log::getInstance()->getListenMode();
    int warnings = 0;
    // The test-mode notice is logged but not counted.
    if (settings.testmode) logLine("PLEASE NOTE: Testmode is on.");
    const char* url = settings.motdUrl.single();
    if (url != nullptr && std::strncmp(url, "http://", 7) != 0) {
        logLine("ERROR: Rich MOTD URLs must begin include the initial http://.");
        ++warnings;
    }
    // "motd.txt" is resolved against the current working directory.
    if (settings.motdEnabled && access("motd.txt", R_OK) != 0) {
        logLine("ERROR: 'motd.txt' could not be opened for reading.");
        ++warnings;
    }
    if (!listen && settings.serverPasswordEnabled && settings.serverPassword.first() == nullptr) {
        logLine("ERROR: Server password enabled, but no password found. Server password disabled.");
        ++warnings;
    }
    return warnings;
}

int checkFiles(const Settings& settings) {
    int warnings = checkLogFile(settings);
    if (settings.metricsFile.single() != nullptr) {
        warnings += checkWritable("MetricsFile", settings.metricsFile.single(), true,
                                  "no metrics would be written.");
    }
    const char* banned = settings.bannedFile.first();
    // An empty name means no ban file is used, so there is nothing to test.
    if (banned != nullptr && banned[0] != '\0') {
        warnings += checkWritable("BannedFile", banned, true,
                                  "bans would hold only until the server stops.");
    }
    warnings += checkSessionSettings(settings);
    warnings += checkAdminEndpoint(settings);
    return warnings;
}

// The whole file, without waiting on a FIFO and without reading a folder or a device.
bool readRegularFile(const char* name, std::string* content) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The fstat test then rejects
    // anything that is not a regular file before any read.
    int descriptor = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat info {};
    bool ok = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[4096];
    // The loop ends at end of file with ok true, or on a read error with ok false. A read
    // interrupted by a signal is retried.
    while (ok) {
        ssize_t count = read(descriptor, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        content->append(buffer, static_cast<std::size_t>(count));
    }
    // The descriptor is closed on every path once the open has succeeded.
    close(descriptor);
    return ok;
}

int checkBanFile(const Settings& settings) {
    const char* name = settings.bannedFile.first();
    if (name == nullptr || name[0] == '\0') return 0;
    std::string fileName = name;
    // A missing file is only a note, so it adds nothing to the count.
    if (access(name, F_OK) != 0) {
        logLine("Note: the ban file '" + Log::printable(fileName) +
                "' does not exist yet; the server will create it empty.");
        return 0;
    }
    std::string content;
    if (!readRegularFile(name, &content)) {
        return warn("The ban file '" + Log::printable(fileName) +
                    "' cannot be read; the server would start with an empty list.");
    }
    int warnings = 0;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        ++lineNumber;
        bool isWarning = false;
        std::string message =
            describeBanLine(fileName, lineNumber, content.substr(start, end - start), &isWarning);
        // When no newline was found, start becomes size + 1 and the loop ends.
        start = end + 1;
        // An empty message means the line is a plain address with no 0 octet.
        if (message.empty()) continue;
        if (isWarning) {
            warnings += warn(message);
        } else {
            logLine("Note: " + message);
        }
    }
    return warnings;
}

// Dotted decimal with four octets of 0 to 255 and no leading zeros: the only form that means the
// same to a reader as to the address conversion, which takes "010" as octal and "10.1" as
// 10.0.0.1.
bool isPlainAddress(const std::string& text) {
    int octets = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            value = value * 10 + (text[i] - '0');
            // The test runs before the increment, so a fourth digit is rejected as soon as it is
            // read. "256" fails on its value.
            if (i - start >= 3 || value > 255) return false;
            ++i;
        }
        std::size_t length = i - start;
        // A lone "0" is allowed, but "00" and "07" are not; an empty octet, as in "1..2.3", fails.
        if (length == 0 || (length > 1 && text[start] == '0')) return false;
        ++octets;
        if (i == text.size()) return octets == 4;
        // Any separator other than a dot, or a dot after the fourth octet, fails.
        if (text[i] != '.' || octets == 4) return false;
        ++i;
    }
}

std::string patternOf(in_addr_t address) {
    const auto* octets = reinterpret_cast<const unsigned char*>(&address);
    std::string pattern;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) pattern += '.';
        pattern += octets[i] == 0 ? std::string("*") : std::to_string(octets[i]);
    }
    return pattern;
}

std::string dottedOf(in_addr_t address) {
    // The same byte order as patternOf, with zero bytes written as 0.
    const auto* octets = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

bool hasZeroOctet(in_addr_t address) {
    const auto* octets = reinterpret_cast<const unsigned char*>(&address);
    return octets[0] == 0 || octets[1] == 0 || octets[2] == 0 || octets[3] == 0;
}

}  // namespace

std::string describeBanLine(const std::string& fileName, int lineNumber, const std::string& line,
                            bool* isWarning) {
    // Three outcomes: the empty string for a plain address with no zero octet, a note for a plain
    // address with zero octets, and a warning for every other line, including empty or unparsable
    // ones.
    std::string where = Log::printable(fileName) + " line " + std::to_string(lineNumber) + ": ";
    // Built by appending: GCC 12 at -O3 warns falsely about `"'" + std::string&&`.
    std::string shown = "'";
    shown.append(Log::printable(line)).append("'");
    *isWarning = true;
    if (line.empty()) return where + "an empty line bans nothing.";
    in_addr_t address = inet_addr(line.c_str());
    if (isPlainAddress(line)) {
        *isWarning = false;
        if (!hasZeroOctet(address)) return std::string();
        return where + line + " is a pattern: a 0 octet matches any value, so it bans " +
               patternOf(address) + ".";
    }
    if (address == INADDR_NONE) return where + shown + " is not an IPv4 address; it bans nothing.";
    std::string message = where + shown + " is read as " + dottedOf(address);
    if (hasZeroOctet(address)) message += ", which bans " + patternOf(address);
    return message + ".";
}

// A misspelt variable would leave the file's value in force without a word.
// The edits (a character added, removed or replaced) that turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // A single-row Levenshtein distance. row[j] holds the distance from a's prefix of i-1
    // characters to b's prefix of j characters, and diagonal keeps the old row[j-1] before it is
    // overwritten. Example: "ZEV_PORT" against "ZEV_PROT" gives 2, two replacements, because a
    // swap of neighbours counts as two edits.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // The three terms are deletion, insertion and replacement; replacement costs 0 when
            // the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Only a near miss of a setting's variable is named: other programs (build scripts, test
// harnesses) have ZEV_ variables of their own.
int checkEnvironment() {
    // Names more than two edits from every setting's variable are taken to belong to other
    // programs.
    constexpr std::size_t kNearMiss = 2;
    int warnings = 0;
    // Each environ entry has the form NAME=value, and the array ends with a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        // The prefix test is case-sensitive, so names in lower case are never checked.
        if (text.substr(0, 4) != "ZEV_") continue;
        // With no '=', find returns npos and the whole entry is taken as the name.
        std::string_view name = text.substr(0, text.find('='));
        std::string nearest;
        std::size_t nearestDistance = kNearMiss + 1;
        for (const SettingKey& row : settingKeys()) {
            std::string candidate = environmentName(row.key);
            std::size_t distance = editDistance(name, candidate);
            // The strict comparison keeps the first candidate in table order when two are equally
            // near.
            if (distance < nearestDistance) {
                nearest = candidate;
                nearestDistance = distance;
            }
        }
        // A distance of 0 is a setting's own variable. An empty nearest means no candidate came
        // within two edits.
        if (nearestDistance == 0 || nearest.empty()) continue;
        warnings += warn("the environment variable " + Log::printable(std::string(name)) +
                         " names no setting (" + nearest + "?); it is ignored.");
    }
    return warnings;
}

int reportConfigurationWarnings(const Settings& settings) {
    std::map<std::string, int> lastLine;
    // Known once up front, so every later check strips the carriage return the same way.
    bool windowsLineEnds = hasWindowsLineEnds();
    int warnings = 0;
    if (windowsLineEnds) {
        warnings += warn(
            "The configuration file has Windows line ends: the server keeps the carriage return "
            "at the end of every value (a ban file named 'banned.txt\\x0D', for example). "
            "Convert the file with: sed -i 's/\\r$//' FILE");
    }
    // Must run before checkValues, which labels its warnings from the lastLine map that checkKeys
    // fills.
    warnings += checkKeys(&lastLine, windowsLineEnds);
    warnings += checkEnvironment();
    warnings += checkValues(lastLine, windowsLineEnds, settings);
    warnings += checkFiles(settings);
    warnings += checkBanFile(settings);
    return warnings;
}

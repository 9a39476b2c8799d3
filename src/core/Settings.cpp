/*
 * Drives every configuration key from the one table kKeys. readSettings walks it to fill a
 * Settings value from the store, the Settings constructor walks it with no store to get the
 * defaults, and checkRequiredSettings walks it again for the start-up bounds. Before that,
 * applyEnvironmentSettings and applySettingOverrides edit the Conf store by the same rows, so they
 * change what readSettings later sees. Each row reaches its field through a member pointer.
 */
#include "core/Settings.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "core/ArgumentList.h"
#include "core/Conf.h"
#include "core/Log.h"

namespace {

using K = SettingKind;
using S = Settings;

// Row order is the order of validation, which stops at the first failing row: a bad ServerName
// hides every later message. GameMins is marked to be checked with GameHour, so both their
// messages can appear. ServerPort sets both an integer and a text field. The -s/--pass options
// feed two rows: ServerPasswordEnabled takes the fixed "1" and ServerPassword takes the option's
// own value.
constexpr SettingKey kKeys[] = {
    {.key = "ServerName",
     .kind = K::kText,
     .text = &S::serverName,
     .bounds = {.low = 1,
                .high = 49,
                .message = "ERROR: A ServerName MUST be specified in the configuration file AND "
                           "must be between 1 and 49 characters in length."},
     .shortOption = "-n",
     .longOption = "--name"},
    {.key = "ServerPort",
     .kind = K::kInteger,
     .integer = &S::serverPort,
     .text = &S::serverPortText,
     .bounds = {.low = 1,
                .message = "ERROR: A ServerPort needs to be specified in the configuration file "
                           "AND be > 0."},
     .shortOption = "-o",
     .longOption = "--port"},
    {.key = "GameIPAddress", .kind = K::kText, .text = &S::gameIPAddress},
    {.key = "GameMap",
     .kind = K::kInteger,
     .integer = &S::gameMap,
     .bounds = {.low = 1,
                .high = 5,
                .message = "ERROR: A valid GameMap needs to be specified in the configuration "
                           "file."},
     .shortOption = "-m",
     .longOption = "--map"},
    {.key = "MaxPlayers",
     .kind = K::kInteger,
     .integer = &S::maxPlayers,
     .bounds = {.low = 1,
                .high = 32,
                .viceCityHigh = 26,
                .message = "ERROR: MaxPlayers needs to be specified in the configuration file, "
                           "be between 1 and {high}."},
     .shortOption = "-p",
     .longOption = "--players"},
    {.key = "GameHour",
     .kind = K::kInteger,
     .integer = &S::gameHour,
     .bounds = {.low = 0,
                .high = 23,
                .message = "ERROR: GameHour needs to be specified in the configuration file and "
                           "be between 0 and 23"}},
    {.key = "GameMins",
     .kind = K::kInteger,
     .integer = &S::gameMins,
     .bounds = {.low = 0,
                .high = 59,
                .message = "ERROR: GameMins needs to be specified in the configuration file and "
                           "be between 0 and 59",
                .checkedWithPrevious = true}},
    {.key = "BannedFile",
     .kind = K::kText,
     .text = &S::bannedFile,
     .bounds = {.low = 1,
                .message = "ERROR: A BannedFile needs to be specified in the configuration "
                           "file"}},
    {.key = "LogFile", .kind = K::kText, .text = &S::logFile},
    {.key = "ChatFloodMaxCount",
     .kind = K::kInteger,
     .integer = &S::chatFloodMaxCount,
     .defaultForNotPositive = 2},
    {.key = "BanOnChatFlood", .kind = K::kFlag, .flag = &S::banOnChatFlood},
    {.key = "Testmode", .kind = K::kFlag, .flag = &S::testmode},
    {.key = "StatLogging", .kind = K::kFlag, .flag = &S::statLogging},
    {.key = "DebugOutput", .kind = K::kFlag, .flag = &S::debugOutput},
    {.key = "DoNotOutputChatToLog", .kind = K::kFlag, .flag = &S::doNotOutputChatToLog},
    {.key = "MOTDEnabled", .kind = K::kFlag, .flag = &S::motdEnabled},
    {.key = "MOTDURL", .kind = K::kText, .text = &S::motdUrl},
    {.key = "RandomWeather", .kind = K::kFlag, .flag = &S::randomWeather},
    {.key = "ServerPasswordEnabled",
     .kind = K::kFlag,
     .flag = &S::serverPasswordEnabled,
     .shortOption = "-s",
     .longOption = "--pass",
     .optionValue = "1"},
    {.key = "ServerPassword",
     .kind = K::kText,
     .text = &S::serverPassword,
     .shortOption = "-s",
     .longOption = "--pass"},
    {.key = "AdminServer", .kind = K::kFlag, .flag = &S::adminServer},
    {.key = "AdminIPAddress", .kind = K::kText, .text = &S::adminIPAddress},
    {.key = "AdminPort",
     .kind = K::kInteger,
     .integer = &S::adminPort,
     .defaultForNotPositive = 4003},
    {.key = "AdminPassword", .kind = K::kText, .text = &S::adminPassword},
    {.key = "AdminPlus", .kind = K::kFlag, .flag = &S::adminPlus},
    {.key = "AdminPlusPassword", .kind = K::kText, .text = &S::adminPlusPassword},
    {.key = "AdminAllowShutdown", .kind = K::kFlag, .flag = &S::adminAllowShutdown},
    {.key = "ASE", .kind = K::kFlag, .flag = &S::ase, .shortOption = "-a", .longOption = "--ase"},
    // Names under the reserved .invalid domain never resolve and the fallback is this machine,
    // so a server whose operator set nothing never sends heartbeats elsewhere.
    {.key = "ASEMasterPrimary",
     .kind = K::kText,
     .text = &S::aseMasterPrimary,
     .textDefault = "master1.zevserver.invalid"},
    {.key = "ASEMasterSecondary",
     .kind = K::kText,
     .text = &S::aseMasterSecondary,
     .textDefault = "master2.zevserver.invalid"},
    {.key = "ASEMasterFallback",
     .kind = K::kText,
     .text = &S::aseMasterFallback,
     .textDefault = "127.0.0.1"},
    {.key = "ServerSendLimitEnabled", .kind = K::kFlag, .flag = &S::serverSendLimitEnabled},
    {.key = "ServerSendLimit", .kind = K::kInteger, .integer = &S::serverSendLimit},
    {.key = "ServerSendLimitMaxAllowed",
     .kind = K::kInteger,
     .integer = &S::serverSendLimitMaxAllowed},
    {.key = "ServerSendLimitLogDropped", .kind = K::kFlag, .flag = &S::serverSendLimitLogDropped},
    {.key = "GeneralKey", .kind = K::kText, .text = &S::generalKey},
    {.key = "MetricsFile", .kind = K::kText, .text = &S::metricsFile},
};

// Each reader takes a null store as an empty one, which gives the defaults.
int readInteger(const SettingKey& row, const Conf* conf) {
    // The store gives -1 for a missing value. With a default for non-positive numbers,
    // ChatFloodMaxCount given as 0 reads as 2 and a missing AdminPort reads as 4003. Without one,
    // a missing GameMap stays -1.
    int value = conf != nullptr ? conf->getConfEntryValueAsInt(row.key) : -1;
    if (row.defaultForNotPositive && value <= 0) value = *row.defaultForNotPositive;
    return value;
}

TextSetting readText(const SettingKey& row, const Conf* conf) {
    TextSetting text;
    int count = conf != nullptr ? conf->getConfEntryValueCount(row.key) : -1;
    text.given = count >= 0;
    for (int i = 0; i < count; ++i) text.values.emplace_back(conf->getConfEntryValue(row.key, i));
    if (text.values.empty() && row.textDefault != nullptr) {
        text.values.emplace_back(row.textDefault);
    }
    return text;
}

void readKey(const SettingKey& row, const Conf* conf, Settings* settings) {
    // These are separate checks rather than a choice by kind, because a row may set an integer and
    // a text at once, as ServerPort does.
    if (row.integer != nullptr) settings->*row.integer = readInteger(row, conf);
    if (row.flag != nullptr) {
        // Only exactly 1 turns a flag on. Any other number leaves it off, as does a missing key
        // (-1) or no store.
        settings->*row.flag = conf != nullptr && conf->getConfEntryValueAsInt(row.key) == 1;
    }
    if (row.text != nullptr) settings->*row.text = readText(row, conf);
}

// The integer a row's bounds apply to: the value, or the length of a text's first value.
int boundedValue(const SettingKey& row, const Settings& settings) {
    // Integer rows are bounded by their value and text rows by the byte length of their first
    // value. A text with no value counts as 0 and so fails a low of 1.
    if (row.integer != nullptr) return settings.*row.integer;
    const char* text = (settings.*row.text).first();
    return text == nullptr ? 0 : static_cast<int>(std::string(text).size());
}

std::string boundsMessage(const SettingBounds& bounds, int high) {
    std::string message = bounds.message;
    const std::string placeholder = "{high}";
    std::size_t at = message.find(placeholder);
    // Only the first "{high}" is replaced; MaxPlayers on GameMap 1 gives "...between 1 and 26."
    if (at != std::string::npos) message.replace(at, placeholder.size(), std::to_string(high));
    return message;
}

}  // namespace

const char* TextSetting::first() const { return values.empty() ? nullptr : values[0].c_str(); }

// Two values give nullptr here just as no value does; `given` tells a wrong count from a missing
// key.
const char* TextSetting::single() const { return values.size() == 1 ? values[0].c_str() : nullptr; }

Settings::Settings() {
    // With no store, every integer becomes -1 or its default, every flag false, and every text not
    // given and holding only its default.
    for (const SettingKey& row : kKeys) readKey(row, nullptr, this);
}

std::span<const SettingKey> settingKeys() { return kKeys; }

const SettingKey* findSettingKey(std::string_view key) {
    for (const SettingKey& row : kKeys) {
        // An exact, case-sensitive match on the key name.
        if (key == row.key) return &row;
    }
    return nullptr;
}

Settings readSettings(const Conf& conf) {
    Settings settings;
    for (const SettingKey& row : kKeys) readKey(row, &conf, &settings);
    return settings;
}

std::string environmentName(std::string_view key) {
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    std::string name = "ZEV_";
    // Example: ASEMasterPrimary gives ZEV_ASE_MASTER_PRIMARY, with M and P starting words. MOTDURL
    // has no small letter, so no word starts and it gives ZEV_MOTDURL. Digits count as small
    // letters here.
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        // A word starts at a capital after a small letter ("ServerPort"), or at the last capital
        // of a run that a small letter follows ("IPAddress", "MOTDEnabled").
        bool startsWord =
            i > 0 && upper(c) && (lower(key[i - 1]) || (i + 1 < key.size() && lower(key[i + 1])));
        if (startsWord) name += '_';
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

void applyEnvironmentSettings(Conf& conf) {
    // std::getenv returns null for an unset variable, which leaves the key as the file gave it.
    applyEnvironmentSettings(conf, [](const char* name) { return std::getenv(name); });
}

void applyEnvironmentSettings(Conf& conf, const EnvironmentLookup& lookup) {
    for (const SettingKey& row : kKeys) {
        const char* value = lookup(environmentName(row.key).c_str());
        if (value == nullptr) continue;
        // A variable that is set but empty removes the key, so readSettings sees it as absent: -1,
        // not given, or its default. Any other text becomes the key's one value without the file's
        // quoting rules, even when the file had several.
        if (*value == '\0') {
            conf.removeConfEntry(row.key);
        } else {
            conf.putConfEntry(row.key, value);
        }
    }
}

void applySettingOverrides(Conf& conf) {
    ArgumentList* args = ArgumentList::getInstance();
    for (const SettingKey& row : kKeys) {
        if (row.shortOption == nullptr) continue;
        // The long form goes second so that it wins when both are given.
        for (const char* option : {row.shortOption, row.longOption}) {
            const char* value = args->getArgumentValue(option, 0);
            if (value == nullptr) continue;
            // setConfEntryValue changes only an existing first value, so an option for a key
            // absent from the store has no effect, and its result is not checked. Example: "-s
            // secret" sets ServerPasswordEnabled to "1" and ServerPassword to "secret".
            conf.setConfEntryValue(row.key, row.optionValue != nullptr ? row.optionValue : value,
                                   0);
        }
    }
}

bool checkRequiredSettings(const Settings& settings) {
    bool ok = true;
    for (const SettingKey& row : kKeys) {
        const SettingBounds& bounds = row.bounds;
        if (bounds.message == nullptr) continue;
        // Once a failure is known, the check stops before any row not paired with its predecessor,
        // so only the first failing row, or pair, is reported.
        if (!ok && !bounds.checkedWithPrevious) return false;
        // Maps 1 and 2 use viceCityHigh when the row has one: MaxPlayers 30 passes on GameMap 3
        // (high 32) and fails on GameMap 1 (high 26).
        bool viceCity = settings.gameMap == 1 || settings.gameMap == 2;
        int high = viceCity && bounds.viceCityHigh != 0 ? bounds.viceCityHigh : bounds.high;
        int value = boundedValue(row, settings);
        if (value >= bounds.low && value <= high) continue;
        Log::getInstance()->writeToLog(boundsMessage(bounds, high), true, true);
        ok = false;
    }
    return ok;
}

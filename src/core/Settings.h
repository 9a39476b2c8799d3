// The server's settings: one table of every configuration key (its kind, its default, the bounds
// that the start-up validation enforces, the command-line options that replace it) and the typed
// value read from the store once, after the command-line overrides. Code reads the typed value;
// only this module and the configuration check look keys up by name.
#pragma once

#include <climits>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Conf;

// A text setting as the file gave it. Most keys are read through first(); the keys that must
// have exactly one value through single().
struct TextSetting {
    bool given = false;               // the key is present, with or without values
    std::vector<std::string> values;  // its values, or the key's default when it has none

    // The first value, or nullptr when there is none.
    const char* first() const;
    // The value when there is exactly one, or nullptr.
    const char* single() const;

    bool operator==(const TextSetting&) const = default;
};

// Every setting, read the way the server uses it: an integer as atoi reads it (clamped to the
// int range), -1 when missing unless the key has a default for 0 or less; a flag on only when
// its integer is exactly 1. A default-constructed value holds what an empty file gives.
struct Settings {
    Settings();

    TextSetting serverName;
    int serverPort;
    TextSetting serverPortText;  // printed as written: "4000abc" reads as 4000
    TextSetting gameIPAddress;
    int gameMap;
    int maxPlayers;
    int gameHour;
    int gameMins;
    TextSetting bannedFile;
    TextSetting logFile;
    int chatFloodMaxCount;
    bool banOnChatFlood;
    bool testmode;
    bool statLogging;
    bool debugOutput;
    bool doNotOutputChatToLog;
    bool motdEnabled;
    TextSetting motdUrl;
    bool randomWeather;
    bool serverPasswordEnabled;
    TextSetting serverPassword;  // the password at start-up; an admin may change it later
    bool adminServer;
    TextSetting adminIPAddress;
    int adminPort;
    TextSetting adminPassword;
    bool adminPlus;
    TextSetting adminPlusPassword;
    bool adminAllowShutdown;
    bool ase;
    TextSetting aseMasterPrimary;
    TextSetting aseMasterSecondary;
    TextSetting aseMasterFallback;
    bool serverSendLimitEnabled;
    int serverSendLimit;
    int serverSendLimitMaxAllowed;
    bool serverSendLimitLogDropped;
    TextSetting generalKey;
    TextSetting metricsFile;

    bool operator==(const Settings&) const = default;
};

enum class SettingKind { kInteger, kFlag, kText };

constexpr int kUnbounded = INT_MAX;

// What the start-up validation demands of a key: its integer, or the length of its text's first
// value, from `low` to `high`. A key without a message is not validated.
struct SettingBounds {
    int low = 0;
    int high = kUnbounded;
    int viceCityHigh = 0;              // another `high` on the Vice City maps (GameMap 1 and 2)
    const char* message = nullptr;     // the error line; "{high}" stands for the upper bound
    bool checkedWithPrevious = false;  // a failure of either key leaves both messages
};

// One row of the table. Exactly one of `integer`, `flag`, `text` is set, by the kind, except
// that an integer may keep its text as well.
struct SettingKey {
    const char* key;
    SettingKind kind;
    int Settings::*integer = nullptr;
    bool Settings::*flag = nullptr;
    TextSetting Settings::*text = nullptr;
    // What an integer of 0 or less, or missing, reads as; what a text without a value reads as.
    std::optional<int> defaultForNotPositive = {};
    const char* textDefault = nullptr;
    SettingBounds bounds = {};
    // Command-line options that replace the key's first value before validation, the long form
    // after the short one; the replacement is `optionValue`, or the option's first value.
    const char* shortOption = nullptr;
    const char* longOption = nullptr;
    const char* optionValue = nullptr;
};

// Every key the server reads, in the order of the configuration reference and of validation.
std::span<const SettingKey> settingKeys();
// The row of `key`, or nullptr when the server does not read it.
const SettingKey* findSettingKey(std::string_view key);

// Reads every key of the table from `conf`.
Settings readSettings(const Conf& conf);

// The environment variable that gives `key`: "ZEV_" and the key in capitals with "_" between
// its words (ServerPort: ZEV_SERVER_PORT; AdminIPAddress: ZEV_ADMIN_IP_ADDRESS).
std::string environmentName(std::string_view key);

using EnvironmentLookup = std::function<const char*(const char*)>;

// Gives every key of the table whose variable is set (read through `lookup`, the process's
// environment by default) that variable's text as its one value, adding the key when the file
// lacks it; a variable set to the empty text removes the key. Containers and fleets set the
// settings that differ per server this way over one shared file. Applied after the file and
// before the command-line options, which win.
void applyEnvironmentSettings(Conf& conf);
void applyEnvironmentSettings(Conf& conf, const EnvironmentLookup& lookup);

// Replaces values in `conf` by the command-line options of the table (the ArgumentList
// singleton); only a key that already has a value in the file changes.
void applySettingOverrides(Conf& conf);

// The start-up validation: checks the keys that have bounds in table order and logs a line for
// each failure. The check ends after the first key that fails, or pair of keys checked together.
bool checkRequiredSettings(const Settings& settings);

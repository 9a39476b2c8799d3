/*
 * Checks the settings table against itself, against how values are read from the configuration
 * store, against the README and against environment overrides. settingKeys lists one row per key
 * with its kind, target field, bounds, defaults and options; readSettings turns a Conf into a
 * Settings value, and checkRequiredSettings validates that value. The README tests parse the
 * configuration-reference table and compare it with settingKeys row by row by position, so both
 * must keep the same order.
 */
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "UnitSupport.h"
#include "core/Settings.h"
#include "net/Protocol.h"

namespace {

class SettingsTest : public CoreTest {};

// The kind says which field a row fills; no two rows fill the same one.
TEST_F(SettingsTest, EveryRowFillsAFieldOfItsOwn) {
    std::span<const SettingKey> rows = settingKeys();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SettingKey& row = rows[i];
        SCOPED_TRACE(row.key);
        // Looking the key up must return this very row, so every key reaches its own entry.
        EXPECT_EQ(findSettingKey(row.key), &row);
        // An integer row has exactly an integer target and a flag row exactly a flag target, while
        // a text row must have a text target. A short option always comes with a long one.
        EXPECT_EQ(row.integer != nullptr, row.kind == SettingKind::kInteger);
        EXPECT_EQ(row.flag != nullptr, row.kind == SettingKind::kFlag);
        EXPECT_TRUE(row.kind != SettingKind::kText || row.text != nullptr);
        EXPECT_EQ(row.longOption != nullptr, row.shortOption != nullptr);
        // Every earlier row is compared with this one: no key may repeat and no two rows may share
        // a target field.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_STRNE(rows[j].key, row.key);
            EXPECT_TRUE(row.integer == nullptr || rows[j].integer != row.integer);
            EXPECT_TRUE(row.flag == nullptr || rows[j].flag != row.flag);
            EXPECT_TRUE(row.text == nullptr || rows[j].text != row.text);
        }
    }
    EXPECT_EQ(findSettingKey("Servername"), nullptr) << "keys are case-sensitive";
    EXPECT_EQ(Settings(), readSettings(*Conf::getInstance())) << "the default is an empty file";
}

// A plain integer, one whose 0 or less reads as its default, and a flag, all given one text.
TEST_F(SettingsTest, IntegersAndFlagsReadAsTheStoreReadsThem) {
    struct Case {
        std::optional<std::string> valueText;  // nullopt: the key is missing
        int integer;                           // ServerSendLimit
        int withDefault;                       // AdminPort
        bool flag;                             // Testmode
    };
    // Each case writes the same text to all three keys. Integers take their leading digits
    // (4000abc is 4000, abc is 0), skip quotes and spaces, use the first of several values and
    // saturate past the int range. A missing or empty key reads as -1, AdminPort turns anything 0
    // or less into 4003, and the flag is on only when the number is exactly 1, so 01 and a quoted
    // 1 count but 2 does not.
    const Case cases[] = {
        {std::nullopt, -1, 4003, false},
        {"", -1, 4003, false},  // a key without values
        {"1", 1, 1, true},
        {"01", 1, 1, true},
        {"\" 1\"", 1, 1, true},
        {"2", 2, 2, false},
        {"0", 0, 4003, false},
        {"-5", -5, 4003, false},
        {"4000abc", 4000, 4000, false},
        {"abc", 0, 4003, false},
        {"\"7\" \"8\"", 7, 7, false},
        {"99999999999", INT_MAX, INT_MAX, false},
        {"-99999999999", INT_MIN, 4003, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueText.value_or("(missing)"));
        delete Conf::getInstance();
        if (c.valueText) {
            for (const char* key : {"ServerSendLimit", "AdminPort", "Testmode"}) {
                setConf(key, *c.valueText);
            }
        }
        Settings settings = currentSettings();
        EXPECT_EQ(settings.serverSendLimit, c.integer);
        EXPECT_EQ(settings.adminPort, c.withDefault);
        EXPECT_EQ(settings.testmode, c.flag);
    }
}

TEST_F(SettingsTest, TextsKeepWhatTheFileGave) {
    struct Case {
        std::optional<std::string> valueText;
        bool given;
        const char* first;  // MOTDURL, without a default
        const char* single;
        const char* masterFirst;  // ASEMasterPrimary, with one
        const char* masterSingle;
    };
    const char* kMaster = "master1.zevserver.invalid";
    // An empty value, bare or quoted, still counts as given but yields no text, so
    // ASEMasterPrimary falls back to its default. With two values, first() gives the first one and
    // single() gives nothing.
    const Case cases[] = {
        {std::nullopt, false, nullptr, nullptr, kMaster, kMaster},
        {"", true, nullptr, nullptr, kMaster, kMaster},
        {"\"\"", true, nullptr, nullptr, kMaster, kMaster},
        {"a", true, "a", "a", "a", "a"},
        {"\"a b\"", true, "a b", "a b", "a b", "a b"},
        {"\"a\" \"b\"", true, "a", nullptr, "a", nullptr},
    };
    // A null expectation is compared as a pointer; otherwise the text must exist before its
    // characters are compared.
    auto expectText = [](const char* got, const char* expected) {
        if (expected == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, expected);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueText.value_or("(missing)"));
        delete Conf::getInstance();
        if (c.valueText) {
            setConf("MOTDURL", *c.valueText);
            setConf("ASEMasterPrimary", *c.valueText);
        }
        Settings settings = currentSettings();
        EXPECT_EQ(settings.motdUrl.given, c.given);
        EXPECT_EQ(settings.aseMasterPrimary.given, c.given);
        expectText(settings.motdUrl.first(), c.first);
        expectText(settings.motdUrl.single(), c.single);
        expectText(settings.aseMasterPrimary.first(), c.masterFirst);
        expectText(settings.aseMasterPrimary.single(), c.masterSingle);
    }

    delete Conf::getInstance();
    // The port reads as 4000, while the raw text is kept as given so it can be shown.
    setConf("ServerPort", "4000abc");
    Settings settings = currentSettings();
    EXPECT_EQ(settings.serverPort, 4000);
    EXPECT_STREQ(settings.serverPortText.first(), "4000abc") << "the banner prints the text";
}

// The validation's player bound is the protocol's player count of the map's client type.
TEST_F(SettingsTest, PlayerBoundIsTheMapsPlayerCount) {
    // Maps are numbered from 1 to kMapCount. For each map, its own player count passes and one
    // more fails, with that count in the message.
    for (int map = 1; map <= protocol::kMapCount; ++map) {
        int most = protocol::maxPlayersOf(map);
        for (int players : {most, most + 1}) {
            SCOPED_TRACE("map " + std::to_string(map) + ", " + std::to_string(players));
            delete Conf::getInstance();
            clearConsole();
            // The other required keys get passing values, so only MaxPlayers decides the result.
            setConf("ServerName", "Test");
            setConf("ServerPort", "4000");
            setConf("GameMap", std::to_string(map));
            setConf("MaxPlayers", std::to_string(players));
            setConf("GameHour", "12");
            setConf("GameMins", "30");
            setConf("BannedFile", "banned.txt");
            EXPECT_EQ(checkRequiredSettings(currentSettings()), players == most);
            std::string message = players == most ? std::string()
                                                  : "ERROR: MaxPlayers needs to be specified in "
                                                    "the configuration file, be between 1 and " +
                                                        std::to_string(most) + ".\n";
            EXPECT_EQ(console(), message);
        }
    }
}

// One README row: the key without backticks, the form cell and the when-missing cell.
struct ReferenceRow {
    std::string key;
    std::string form;
    std::string whenMissing;
};

// Strips spaces only at both ends; a cell of nothing but spaces becomes empty.
std::string trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> readmeLines() {
    // If the file cannot be opened, getline fails at once and the result is empty, which the
    // caller reports as not found.
    std::ifstream file(ZEV_SOURCE_DIR "/README.md");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

// The rows of the table under "## Configuration reference": | `Key` | form | when missing |.
std::vector<ReferenceRow> configurationReference(const std::vector<std::string>& lines) {
    std::vector<ReferenceRow> rows;
    bool inSection = false;
    for (const std::string& line : lines) {
        // Any level-two heading ends the section unless it is the reference heading itself, so
        // rows from later tables are ignored.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Configuration reference";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading pipe and splitting on the others gives one cell per column. getline
        // yields no empty cell after the trailing pipe, so a well-formed row has exactly three
        // cells.
        std::stringstream stream(line.substr(1));
        std::string cell;
        while (std::getline(stream, cell, '|')) cells.push_back(trimmed(cell));
        if (cells.size() != 3 || cells[0].size() < 2) {
            ADD_FAILURE() << "not a row of three cells: " << line;
            continue;
        }
        // The first cell loses its backticks here, so `ServerPort` becomes ServerPort; the size
        // check above keeps this cut in range.
        rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2]});
    }
    return rows;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The README's configuration reference is the table as a reader sees it: the same keys in the
// same order, the same kinds, defaults and validation bounds, and a line of the command-line
// table for every key an option replaces.
TEST_F(SettingsTest, ReadmeReferenceMatchesTheTable) {
    std::vector<std::string> lines = readmeLines();
    ASSERT_FALSE(lines.empty()) << "README.md not found";
    std::vector<ReferenceRow> reference = configurationReference(lines);
    std::span<const SettingKey> rows = settingKeys();
    // Rows are matched by position, so the counts must be equal before the loop indexes both
    // lists.
    ASSERT_EQ(reference.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SettingKey& row = rows[i];
        const ReferenceRow& doc = reference[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(doc.key, row.key);
        EXPECT_EQ(startsWith(doc.form, "flag"), row.kind == SettingKind::kFlag) << doc.form;
        EXPECT_EQ(startsWith(doc.form, "integer"), row.kind == SettingKind::kInteger) << doc.form;
        const SettingBounds& bounds = row.bounds;
        // A row is required exactly when its bounds carry a validation message, and a flag must
        // read off when missing.
        EXPECT_EQ(doc.whenMissing == "required", bounds.message != nullptr) << doc.whenMissing;
        EXPECT_TRUE(row.kind != SettingKind::kFlag || startsWith(doc.whenMissing, "off"));
        // A default for values of 0 or less must open the when-missing cell, followed by a space:
        // for AdminPort, "4003 " matches but 40030 would not.
        if (row.defaultForNotPositive) {
            EXPECT_TRUE(
                startsWith(doc.whenMissing, std::to_string(*row.defaultForNotPositive) + " "))
                << doc.whenMissing;
        }
        // A text default must open the cell wrapped in backticks.
        if (row.textDefault != nullptr) {
            EXPECT_TRUE(startsWith(doc.whenMissing, "`" + std::string(row.textDefault) + "`"))
                << doc.whenMissing;
        }
        // A bounded required row must show its range as low to high, and when viceCityHigh is not
        // zero, that second range as well.
        if (bounds.message != nullptr && bounds.high != kUnbounded) {
            std::string low = std::to_string(bounds.low) + " to ";
            EXPECT_TRUE(contains(doc.form, low + std::to_string(bounds.high))) << doc.form;
            if (bounds.viceCityHigh != 0) {
                EXPECT_TRUE(contains(doc.form, low + std::to_string(bounds.viceCityHigh)));
            }
        }
        if (row.shortOption == nullptr) continue;
        bool listed = false;
        // Some line of the command-line table must start with the short option and a space, and
        // must name both the long option and the key in backticks.
        for (const std::string& line : lines) {
            listed = listed || (startsWith(line, "| `" + std::string(row.shortOption) + " ") &&
                                contains(line, "`" + std::string(row.longOption)) &&
                                contains(line, "`" + std::string(row.key) + "`"));
        }
        EXPECT_TRUE(listed) << "no command-line line for " << row.shortOption;
    }
}

}  // namespace

TEST_F(SettingsTest, EnvironmentNamesSplitTheKeysWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"ServerPort", "ZEV_SERVER_PORT"},
        {"GameIPAddress", "ZEV_GAME_IP_ADDRESS"},
        {"MOTDEnabled", "ZEV_MOTD_ENABLED"},
        {"MOTDURL", "ZEV_MOTDURL"},
        {"ASE", "ZEV_ASE"},
        {"ASEMasterPrimary", "ZEV_ASE_MASTER_PRIMARY"},
        {"AdminPlusPassword", "ZEV_ADMIN_PLUS_PASSWORD"},
        {"DoNotOutputChatToLog", "ZEV_DO_NOT_OUTPUT_CHAT_TO_LOG"},
        {"Testmode", "ZEV_TESTMODE"},
    };
    // As the cases show, keys split into words where a lower-case letter meets a capital or where
    // a run of capitals meets a capitalized word. The words are joined with underscores after
    // ZEV_, so GameIPAddress becomes GAME_IP_ADDRESS while MOTDURL, one run of capitals, stays
    // whole.
    for (const auto& [key, name] : cases) EXPECT_EQ(environmentName(key), name);
    // No two keys share a variable.
    std::set<std::string> names;
    for (const SettingKey& row : settingKeys()) {
        // insert returns false on a repeat, so any two keys that map to one name fail here.
        EXPECT_TRUE(names.insert(environmentName(row.key)).second) << row.key;
    }
}

// The environment replaces the file's value, adds a key the file lacks (a value with spaces
// kept whole, without the file's quoting rules), removes one when empty, and leaves the rest.
TEST_F(SettingsTest, EnvironmentReplacesAddsAndRemovesKeys) {
    Conf* conf = Conf::getInstance();
    conf->addConfEntry("ServerName", "\"From File\"");
    conf->addConfEntry("ServerPort", "4000");
    conf->addConfEntry("LogFile", "server.log");
    conf->addConfEntry("GameMap", "3");
    std::map<std::string, std::string> environment = {
        {"ZEV_SERVER_NAME", "Fleet \"One\" two"},
        {"ZEV_SERVER_PORT", "7123"},
        {"ZEV_ADMIN_PASSWORD", "from secret"},
        {"ZEV_LOG_FILE", ""},
        {"ZEV_NOT_A_KEY", "1"},
    };
    // The lookup answers from the map, and a name the map lacks returns null, as an unset variable
    // would.
    applyEnvironmentSettings(*conf, [&](const char* name) -> const char* {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    });
    Settings settings = readSettings(*conf);
    // The environment's value is kept whole, inner quotes included, and it replaces the file's
    // quoted ServerName.
    EXPECT_EQ(settings.serverName.values, std::vector<std::string>{"Fleet \"One\" two"});
    EXPECT_EQ(settings.serverPort, 7123);
    EXPECT_EQ(settings.adminPassword.values, std::vector<std::string>{"from secret"});
    // The empty ZEV_LOG_FILE removes the key the file set, so the log file is no longer given.
    EXPECT_FALSE(settings.logFile.given);
    // The map has no entry for GameMap, so the file's 3 stays.
    EXPECT_EQ(settings.gameMap, 3);
}

/*
 * Reads the server's configuration into a singleton map from key to a list of values. loadConf
 * picks the path from -c or --conf, defaulting to zevserver.conf. readConf splits each line at its
 * first space and notes key, line number and raw value in m_keyLines. addConfEntry splits the
 * value text into words and quoted strings. The getters read the map; setConfEntryValue only
 * overwrites values that exist, while putConfEntry and removeConfEntry add and drop keys.
 */
#include "core/Conf.h"

#include <fstream>

#include "core/ArgumentList.h"
#include "core/Log.h"
#include "core/Number.h"
#include "core/Settings.h"

Conf* Conf::s_instance = nullptr;

namespace {

void logLine(const std::string& text) { Log::getInstance()->writeToLog(text, true, true); }

}  // namespace

Conf* Conf::getInstance() {
    // Made on first use; after the destructor clears s_instance, the next call makes a fresh one.
    if (s_instance == nullptr) s_instance = new Conf();
    return s_instance;
}

Conf::~Conf() {
    if (s_instance == this) s_instance = nullptr;
}

std::string Conf::trimLeft(const std::string& text, const std::string& set) {
    std::size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) return std::string();
    return text.substr(first);
}

std::string Conf::trimRight(const std::string& text, const std::string& set) {
    std::size_t last = text.find_last_not_of(set);
    if (last == std::string::npos) return std::string();
    return text.substr(0, last + 1);
}

bool Conf::readConf(const char* path) {
    std::ifstream file(path);
    if (!file.is_open()) return false;
    // Only the line records are reset. m_entries keeps keys from an earlier read unless the same
    // key comes again.
    m_lineNumber = 0;
    m_keyLines.clear();
    std::string line;
    while (std::getline(file, line)) {
        ++m_lineNumber;
        // Only the space is trimmed: tabs and carriage returns are ordinary characters.
        line = trimRight(trimLeft(line, " "), " ");
        // Only a leading '#' marks a comment; a '#' later on is part of the value.
        if (line.empty() || line[0] == '#') continue;
        std::size_t space = line.find(' ');
        m_keyLines.push_back({line.substr(0, space), m_lineNumber,
                              space == std::string::npos ? std::string() : line.substr(space + 1)});
        // A key repeated on a later line replaces the earlier entry, while m_keyLines keeps both
        // lines.
        if (space == std::string::npos) {
            addConfEntry(line, "");
        } else {
            addConfEntry(line.substr(0, space), line.substr(space + 1));
        }
    }
    return true;
}

void Conf::addConfEntry(const std::string& key, const std::string& valueText) {
    // Stored files rely on the exact behaviour of this scan, including its odd corners: it ends
    // as soon as a search for a quote or a space finds nothing, so an unquoted value text keeps
    // only its first word.
    constexpr std::size_t kNone = std::string::npos;
    ConfEntry entry;
    std::size_t p = 0;
    std::size_t q = 0;
    std::size_t s = 0;
    // For example, `a "b c" d` gives a and b c, since the last pass finds no quote; `x y` gives x;
    // a lone `x` reaches the final branch and gives x. An unmatched quote is logged and ends the
    // scan, keeping earlier values.
    while (p != kNone && q != kNone && s != kNone) {
        q = valueText.find('"', p);
        s = valueText.find(' ', p);
        if (q != kNone && (s == kNone || q < s)) {
            p = q + 1;
            q = valueText.find('"', p);
            if (q == kNone) {
                logLine("ERROR: Unmatched quotation in configuration file. (Line #" +
                        std::to_string(m_lineNumber) + ")");
            } else {
                // An empty pair of quotes adds no value.
                if (q > p) entry.values.push_back(valueText.substr(p, q - p));
                p = q + 1;
            }
        } else if (s != kNone) {
            if (s > p) entry.values.push_back(valueText.substr(p, s - p));
            p = s + 1;
        } else if (p < valueText.size()) {
            entry.values.push_back(valueText.substr(p));
        }
    }
    m_entries[key] = entry;
}

const char* Conf::getConfEntryValue(const std::string& key, int index) const {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return nullptr;
    const std::vector<std::string>& values = it->second.values;
    // A negative index casts to a huge unsigned value, so it returns null as well.
    if (static_cast<unsigned>(index) >= values.size()) return nullptr;
    return values[static_cast<unsigned>(index)].c_str();
}

int Conf::getConfEntryValueAsInt(const std::string& key, int index) const {
    const char* value = getConfEntryValue(key, index);
    // A missing key or index and a stored -1 both give -1.
    if (value == nullptr) return -1;
    return parseIntClamped(value);
}

int Conf::getConfEntryValueCount(const std::string& key) const {
    auto it = m_entries.find(key);
    // -1 for an unknown key; 0 for a key written alone on its line.
    if (it == m_entries.end()) return -1;
    return static_cast<int>(it->second.values.size());
}

bool Conf::isConfEntrySet(const std::string& key) const {
    return m_entries.find(key) != m_entries.end();
}

bool Conf::setConfEntryValue(const std::string& key, const char* value, int index) {
    if (value == nullptr) return false;
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    std::vector<std::string>& values = it->second.values;
    // Never appends: the index must already exist.
    if (static_cast<unsigned>(index) >= values.size()) return false;
    values[static_cast<unsigned>(index)] = value;
    return true;
}

void Conf::putConfEntry(const std::string& key, const std::string& value) {
    m_entries[key].values = {value};
}

void Conf::removeConfEntry(const std::string& key) { m_entries.erase(key); }

bool Conf::loadConf() {
    ArgumentList* args = ArgumentList::getInstance();
    std::string path = "zevserver.conf";
    const char* option = nullptr;
    if (args->isArgumentSet("-c")) {
        option = "-c";
    } else if (args->isArgumentSet("--conf")) {
        option = "--conf";
    }
    if (option != nullptr) {
        // -c wins over --conf when both are given, and exactly one value must follow it.
        if (args->getArgumentValueCount(option) != 1) {
            logLine(std::string("ERROR: Invalid number of arguments for '") + option + "'.");
            return false;
        }
        path = args->getArgumentValue(option, 0);
    }
    // False when the file cannot be opened; a file that opens always reads as true.
    return readConf(path.c_str());
}

bool Conf::checkForRequiredConfEntries() { return checkRequiredSettings(readSettings(*this)); }

// Small helpers of the unit tests for the command line, the configuration store and the working
// directory, beside the base fixture that resets every global object.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "core/ArgumentList.h"
#include "core/Conf.h"
#include "core/Settings.h"
#include "support/CoreTest.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

// Parses `words` as the arguments after the program name.
inline int parseArgs(const std::vector<const char*>& words) {
    std::vector<const char*> argv{"zevserver"};
    argv.insert(argv.end(), words.begin(), words.end());
    return ArgumentList::getInstance()->parseArguments(static_cast<int>(argv.size()), argv.data());
}

// Stores `valueText` under `key` by the configuration file's splitting rules.
inline void setConf(const std::string& key, const std::string& valueText) {
    Conf::getInstance()->addConfEntry(key, valueText);
}

// The settings the store holds now.
inline Settings currentSettings() { return readSettings(*Conf::getInstance()); }

// Changes the working directory for its lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) != nullptr) m_previous = buffer;
        m_changed = chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory() {
        // Nothing useful can be done in a destructor when the way back is gone.
        if (m_changed && !m_previous.empty() && chdir(m_previous.c_str()) != 0) m_changed = false;
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool changed() const { return m_changed; }

private:
    std::string m_previous;
    bool m_changed = false;
};

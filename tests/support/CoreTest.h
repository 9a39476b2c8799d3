// The base of the unit tests that touch the server's global objects: every test starts and ends
// with all of them reset, a captured console and a pinned clock.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>

// 03:04:05 on the pinned clock, whose local time is UTC.
constexpr std::time_t kPinnedWall = 3 * 3600 + 4 * 60 + 5;
constexpr const char* kPinnedPrefix = "( 3:04:05) ";

// Destroys every singleton (log, configuration, command line, ban list, both endpoints, the
// player and vehicle tables) so that the next getInstance() builds a fresh one, and returns the
// other process-wide state to its start: the bad-password list, the listing module, the random
// source, the cipher's hardware path and the clock. The ban list forgets its file first, so
// that nothing is written.
void resetGlobals();

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string console() const { return m_console.str(); }
    void clearConsole() { m_console.str(""); }

private:
    std::ostringstream m_console;
};

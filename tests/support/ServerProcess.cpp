/*
 * Launches the server binary in the fixture's temporary directory, after any command prefix and
 * the ZEVTEST_SERVER_WRAPPER words, and polls files in that directory for readiness text. A "-b"
 * start first waits for the parent to exit with status 0, then looks for the detached child by
 * canonical executable path and working directory, excluding the parent's pid. The destructor
 * kills whatever is still alive and reaps the started process, then scans stderr for sanitizer or
 * memcheck markers. The free helpers poll a condition and compare console lines once their
 * "(hh:mm:ss) " prefix is stripped.
 */
#include "support/ServerProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "client/Process.h"
#include "client/ServerLauncher.h"
#include "support/UdpPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every polling loop here checks first, sleeps this long, then tests its deadline, so even a
// timeout of 0 makes one check.
void sleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// ZEVTEST_SERVER_WRAPPER (for example "valgrind --error-exitcode=99") is put in front of the server
// command, split at spaces; empty when unset.
std::vector<std::string> wrapperWords() {
    std::vector<std::string> words;
    const char* wrapper = std::getenv("ZEVTEST_SERVER_WRAPPER");
    // Operator>> splits at any whitespace, so runs of spaces yield no empty words; an unset and an
    // empty variable both give no words.
    std::istringstream in(wrapper == nullptr ? "" : wrapper);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// A wrapped server (valgrind) starts and runs many times slower.
int readinessTimeout(int timeoutMs) { return wrapperWords().empty() ? timeoutMs : timeoutMs * 10; }

}  // namespace

TestConfig TestConfig::standard() {
    TestConfig config;
    config.entries = zevclient::standardConfiguration("Test Server", pickFreeUdpPort());
    return config;
}

std::uint16_t TestConfig::gamePort() const {
    auto it = entries.find("ServerPort");
    // An absent key gives 0; a present value goes through std::stoi, which throws on text that
    // does not start with a number.
    return it == entries.end() ? 0 : static_cast<std::uint16_t>(std::stoi(it->second));
}

void TestConfig::enableAdmin(std::uint16_t port, const std::string& password,
                             const std::string& plusPassword) {
    entries["AdminServer"] = "1";
    entries["AdminPort"] = std::to_string(port);
    entries["AdminPassword"] = password;
    entries["AdminAllowShutdown"] = "1";
    // An empty plusPassword leaves any AdminPlus entries from an earlier call in place.
    if (plusPassword.empty()) return;
    entries["AdminPlus"] = "1";
    entries["AdminPlusPassword"] = plusPassword;
}

std::string TestConfig::text() const { return zevclient::configurationText(entries); }

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess() {
    // The detached child is killed first; the started process is then reaped with waitpid so no
    // zombie remains.
    if (zevclient::isAlive(m_daemon)) kill(m_daemon, SIGKILL);
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // Read after the kills, so stderr holds everything the server wrote before it died.
    std::string errors = errorText();
    // The sanitizers' reports, then memcheck's when the server runs under valgrind.
    for (const char* mark : {"Sanitizer", "runtime error:", "== Invalid ", "uninitialised",
                             "are definitely lost", "Mismatched free", "Source and destination"}) {
        // One marker is enough: the whole stderr is reported once.
        if (errors.find(mark) != std::string::npos) {
            ADD_FAILURE() << "the server reported a memory error:\n" << errors;
            break;
        }
    }
}

void ServerProcess::writeConfig(const TestConfig& config) {
    m_dir.write("zevserver.conf", config.text());
}

bool ServerProcess::start(const std::vector<std::string>& args) {
    zevclient::ProcessOptions options;
    // Order is prefix, wrapper words, binary, args; e.g. {"env","ZEV_ASE=1"} with wrapper
    // "valgrind --error-exitcode=99" runs env ZEV_ASE=1 valgrind --error-exitcode=99 <binary>
    // args.
    options.command = m_prefix;
    std::vector<std::string> wrapper = wrapperWords();
    options.command.insert(options.command.end(), wrapper.begin(), wrapper.end());
    options.command.push_back(ZEVSERVER_PATH);
    options.command.insert(options.command.end(), args.begin(), args.end());
    options.directory = m_dir.path();
    options.fileSizeLimit = m_fileSizeLimit;
    // Reset so the destructor kills this new process even when an earlier one was already reaped.
    m_reaped = false;
    m_pid = zevclient::spawnProcess(options);
    return m_pid > 0;
}

bool ServerProcess::startAndWaitReady(const std::vector<std::string>& args, int timeoutMs) {
    return start(args) &&
           waitForText("stdout.txt", zevclient::kServerReadyText, readinessTimeout(timeoutMs));
}

bool ServerProcess::startDetached(const std::vector<std::string>& args,
                                  const std::string& readyText, const std::string& logName,
                                  int timeoutMs) {
    std::vector<std::string> words = {"-b"};
    words.insert(words.end(), args.begin(), args.end());
    // The one scaled timeout applies to each of the four waits in turn, so the whole start can
    // take up to four times it.
    timeoutMs = readinessTimeout(timeoutMs);
    int status = -1;
    return start(words) && waitForExit(&status, timeoutMs) && status == 0 &&
           waitForText(logName, readyText, timeoutMs) && findDaemon(timeoutMs) > 0;
}

bool ServerProcess::waitForExit(int* status, int timeoutMs) {
    int raw = 0;
    // m_reaped stays false on timeout, so the destructor still kills and reaps the process.
    if (m_pid <= 0 || !zevclient::waitForProcess(m_pid, timeoutMs, &raw)) return false;
    m_reaped = true;
    if (status != nullptr) *status = zevclient::shellStatus(raw);
    return true;
}

bool ServerProcess::waitForText(const std::string& file, const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (m_dir.read(file).find(text) != std::string::npos) return true;
        sleepBriefly();
    } while (Clock::now() < deadline);
    return false;
}

pid_t ServerProcess::findDaemon(int timeoutMs) {
    // A cached daemon is reused only while alive; once it is gone the search starts again.
    if (zevclient::isAlive(m_daemon)) return m_daemon;
    // The detached child is the server binary running in this test's own working directory.
    std::string exe = std::filesystem::canonical(ZEVSERVER_PATH).string();
    std::string cwd = std::filesystem::canonical(m_dir.path()).string();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // The started pid is excluded, so a parent still running (for example under valgrind) is
        // not taken for the daemon.
        m_daemon = zevclient::findProcess(exe, 0, cwd, {m_pid});
        if (m_daemon > 0) return m_daemon;
        sleepBriefly();
    } while (Clock::now() < deadline);
    return -1;
}

bool ServerProcess::stopDaemon(int timeoutMs) {
    // Searches with findDaemon's default 5000 ms before the stop timeout starts.
    pid_t daemon = findDaemon();
    int status = 0;
    return daemon > 0 && zevclient::terminateProcess(daemon, timeoutMs, &status);
}

void ServerProcess::signal(int signalNumber) {
    // Only the started process is signalled, never the detached child.
    if (m_pid > 0) kill(m_pid, signalNumber);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (condition()) return true;
        sleepBriefly();
    } while (Clock::now() < deadline);
    return false;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool containsLines(const std::vector<std::string>& lines,
                   const std::vector<std::string>& expected) {
    // An empty expectation matches even an empty text.
    if (expected.empty()) return true;
    // Written as an addition so an expectation longer than lines never underflows; e.g. 5 lines
    // and 2 expected try starts 0 to 3.
    for (std::size_t start = 0; start + expected.size() <= lines.size(); ++start) {
        bool match = true;
        for (std::size_t i = 0; i < expected.size() && match; ++i) {
            match = lines[start + i] == expected[i];
        }
        if (match) return true;
    }
    return false;
}

bool hasTimePrefix(const std::string& line) {
    // "(hh:mm:ss) " with the hour padded by a space.
    const char* shape = "(#d:dd:dd) ";
    // 11 is the length of the shape, including its trailing space.
    if (line.size() < 11) return false;
    for (std::size_t i = 0; i < 11; ++i) {
        char c = line[i];
        bool digit = c >= '0' && c <= '9';
        if (shape[i] == 'd' && !digit) return false;
        if (shape[i] == '#' && !digit && c != ' ') return false;
        if (shape[i] != 'd' && shape[i] != '#' && c != shape[i]) return false;
    }
    return true;
}

std::string stripTimePrefix(const std::string& line) {
    return hasTimePrefix(line) ? line.substr(11) : line;
}

std::vector<std::string> strippedLines(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    for (std::string& line : lines) line = stripTimePrefix(line);
    return lines;
}

/*
 * Drives a soak run from start to verdict and gathers the evidence it is judged on. run starts the
 * soak, plays the script, then counts the whole seconds of play and how many of them saw an admin
 * ping. audit lets traffic settle, records loose ends, asks the server for its final state and
 * sends everyone away. stopServerAndRead then stops the server and reads its ban file, stderr and
 * log from its directory. Everything lands in m_seen, which judgeSoak weighs with the ledger; the
 * server's directory is kept when the soak fails or --keep asks for it.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "SoakRun.h"
#include "SoakWire.h"
#include "client/AdminCommands.h"
#include "net/Protocol.h"

namespace zevload {

namespace {

// After play, for the last reports, events and their answers to land.
constexpr int kSettleMs = 1500;
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kFarewellMs = 300;
// A sanitized server checks for leaks on its way out, which takes a while.
constexpr int kStopTimeoutMs = 15000;
constexpr std::uint64_t kNanosPerSecond = 1000000000;

// The whole file as bytes; `found` is false and the string is empty when the file cannot be
// opened.
std::string readFile(const std::string& path, bool* found) {
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Log lines of the server's own removals (timeouts, floods, failed checks) and bans of
// players; the script's quits log "QUIT: '<nick>', PlayerID = <id>" with no reason.
bool isRemovalLine(const std::string& line) {
    auto has = [&line](const char* text) { return line.find(text) != std::string::npos; };
    // A BANNED line counts only when it names a PlayerID, so only bans of players are collected.
    return has(" quit due to ") || has("for Join Flood") || has("KICKED: '") ||
           (has("BANNED: '") && has("PlayerID"));
}

bool isSanitizerLine(const std::string& line) {
    // Either marker makes the line a sanitizer report.
    return line.find("Sanitizer") != std::string::npos ||
           line.find("runtime error:") != std::string::npos;
}

}  // namespace

int SoakRun::run() {
    std::printf("zevload soak: %d players x %g Hz, %g s of play, seed %d, server %s\n",
                m_settings.players, m_options.rate, m_options.duration, m_options.seed,
                m_options.serverBinary.c_str());
    // A short run can get less warm-up than --warmup asked for; the notice shows both values.
    if (m_seen.warmupSeconds < m_options.warmup) {
        std::printf("(a run this short gets a memory warm-up of %.0f s instead of %.0f s)\n",
                    m_seen.warmupSeconds, m_options.warmup);
    }
    std::fflush(stdout);
    // On a failed start the directory is kept only with --keep, and only if it was created.
    if (!start()) {
        std::fprintf(stderr, "zevload: the soak could not start\n");
        if (m_options.keep && !m_server.folder().empty()) {
            std::fprintf(stderr, "zevload: server directory kept: %s\n", m_server.folder().c_str());
            m_server.keepFolder();
        }
        return 1;
    }
    play();
    // Only whole seconds inside play count: first rounds the start up and end rounds the end down.
    // A play from 10.4 s to 25.7 s gives seconds 11 to 24, 14 in all, and pings are counted only
    // in those seconds.
    auto first = static_cast<std::int64_t>((m_playStart + kNanosPerSecond - 1) / kNanosPerSecond);
    auto end = static_cast<std::int64_t>(m_playEnd / kNanosPerSecond);
    // Clamped, so a play shorter than one whole second gives 0 rather than a negative count.
    m_seen.secondsElapsed = std::max<std::int64_t>(0, end - first);
    m_seen.secondsWithPing = std::count_if(m_pingSeconds.begin(), m_pingSeconds.end(),
                                           [&](std::int64_t s) { return s >= first && s < end; });
    // The audit comes before the stop because its questions need a running server; the server's
    // files are read only once it has stopped.
    audit();
    stopServerAndRead();

    std::vector<Criterion> criteria = judgeSoak(m_seen, m_ledger);
    printFigures();
    std::printf("criteria\n");
    printCriteria(stdout, criteria);
    bool passed = soakPassed(criteria);
    // A failed soak always keeps the directory, so its configuration, log and ban file can be
    // inspected.
    if (!passed || m_options.keep) {
        std::printf("server directory kept: %s\n", m_server.folder().c_str());
        m_server.keepFolder();
    }
    return passed ? 0 : 1;
}

void SoakRun::audit() {
    // The condition is never true, so the pump runs for the whole of kSettleMs.
    pumpUntil(kSettleMs, [] { return false; });
    // Loose ends are noted before the final quits below, which would otherwise make every player
    // look out.
    noteLooseEnds();
    askFinalState();
    // Everyone leaves; these quits are not the script's and are not judged.
    m_closing = true;
    const unsigned char quit[1] = {protocol::GameCode::kQuit};
    for (Player& player : m_players) {
        if (player.joined) sendSealed(player, quit, sizeof(quit));
    }
    m_admin.quit(nowMillis());
    m_auditor.quit(nowMillis());
    pumpUntil(kFarewellMs, [] { return false; });
}

void SoakRun::noteLooseEnds() {
    for (const Player& player : m_players) {
        // Every player is expected to be in when play ends; a script quit that was not followed by
        // a rejoin shows up here.
        if (!player.joined) m_seen.scriptProblems.push_back(player.nick + " was out at the end");
    }
    // Admin requests and quits are matched as their answers arrive, in onAdminReply and
    // onLeaveNotice; whatever is left here never got an answer.
    if (!m_pendingAdminReplies.empty()) {
        m_seen.scriptProblems.push_back(std::to_string(m_pendingAdminReplies.size()) +
                                        " admin requests unanswered");
    }
    if (!m_pendingQuits.empty()) {
        m_seen.scriptProblems.push_back(std::to_string(m_pendingQuits.size()) +
                                        " quits without a leave notice");
    }
}

void SoakRun::askFinalState() {
    // Every question at once: the answers do not depend on each other.
    m_collectStatus = true;
    m_collectSkins = true;
    if (!m_query.send()) ++m_counts.sendErrors;
    sendToAdmin(m_admin, zevclient::command::banList());
    // All skin queries go through the first player still in; if no player is in, none is sent and
    // asked stays 0.
    auto asker = std::find_if(m_players.begin(), m_players.end(),
                              [](const Player& player) { return player.joined; });
    std::size_t asked = 0;
    for (const Player& player : m_players) {
        if (!player.joined || asker == m_players.end()) continue;
        unsigned char packet[8];
        sendSealed(*asker, packet, buildSkinQuery(packet, sizeof(packet), player.id));
        ++asked;
    }
    // The auditor logs in now; its join reply brings the player list that onAdminEvent stores in
    // m_seen.listed.
    m_auditor.login(protocol::kAdminLevel, kAuditorNick, kAdminPassword, nowMillis(),
                    kAnswerTimeoutMs);
    // Returns as soon as every answer is in (the status, the ban list, the auditor's login and one
    // skin per query), or after kAnswerTimeoutMs.
    pumpUntil(kAnswerTimeoutMs, [&] {
        return m_seen.statusReceived && m_seen.banReplyReceived && m_auditor.loggedIn() &&
               m_seen.skins.size() >= asked;
    });
}

void SoakRun::stopServerAndRead() {
    int status = 0;
    bool ended = m_server.stop(kStopTimeoutMs, &status);
    m_seen.exitedByItself = ended;
    // At most one of the two is taken from the wait status: -1 marks no normal exit, and 0 marks
    // no signal.
    m_seen.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_seen.exitSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

    bool found = false;
    std::string bans = readFile(m_server.folder() + "/banned.txt", &found);
    // banFileRead lets the judge tell a missing ban file from an empty one.
    m_seen.banFileRead = found;
    m_seen.banFile = splitBanFile(bans);
    // stderr and the log are split into lines with the same helper; only the first sanitizer line
    // is kept.
    for (const std::string& line :
         splitBanFile(readFile(m_server.folder() + "/stderr.txt", &found))) {
        if (isSanitizerLine(line)) {
            m_seen.sanitizerReport = line;
            break;
        }
    }
    for (const std::string& line :
         splitBanFile(readFile(m_server.folder() + "/server.log", &found))) {
        // Every matching line is kept, in log order.
        if (isRemovalLine(line)) m_seen.removalLogLines.push_back(line);
    }
}

void SoakRun::printFigures() const {
    const Counters& c = m_counts;
    auto n = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    auto micros = [](std::uint64_t nanos) { return static_cast<double>(nanos) / 1000.0; };
    std::printf("figures\n");
    std::printf(
        "  state reports sent %llu; copies due %llu, received %llu (latency p50 %.0f us, "
        "p99 %.0f us, max %.0f us)\n",
        n(c.reportsSent), n(c.copiesExpected), n(c.copiesReceived),
        micros(m_latency.percentileNanos(0.5)), micros(m_latency.percentileNanos(0.99)),
        micros(m_latency.maxNanos()));
    std::printf(
        "  chat lines %llu (the admin saw %llu), deaths %llu, money reports %llu, "
        "skin changes %llu, rejoins %llu\n",
        n(c.chatSent), n(c.chatSeen), n(c.deaths), n(c.money), n(c.skins), n(c.rejoins));
    std::printf(
        "  admin: bans %llu, unbans %llu, keep-alives %llu, state feed %llu; players "
        "answered %llu pings\n",
        n(c.bans), n(c.unbans), n(c.keepAlives), n(c.feedPackets), n(c.pingsAnswered));
    std::printf("  longest wait between two of the admin's pings %.0f ms\n",
                static_cast<double>(c.longestPingGapNanos) / 1e6);
    std::printf("  status queries %llu, answered %llu; send errors %llu, unopened %llu\n",
                n(c.statusQueries), n(c.statusReplies), n(c.sendErrors), n(c.unopened));
    // Without memory samples, the memory line is left out.
    if (m_seen.samples.empty()) return;
    // The baseline is the resident size after the warm-up, so growth is measured from there rather
    // than from the start of play.
    MemoryFigures memory = memoryFigures(m_seen.samples, m_seen.warmupSeconds);
    std::printf(
        "  resident memory: %lld KiB at the start of play, %lld after %.0f s, %lld at the "
        "end; descriptors %d\n",
        static_cast<long long>(m_seen.samples.front().residentKib),
        static_cast<long long>(memory.baselineKib), m_seen.warmupSeconds,
        static_cast<long long>(memory.endKib), m_seen.samples.front().descriptors);
}

}  // namespace zevload

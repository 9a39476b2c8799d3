// A writer killed with SIGKILL at random moments, again and again, must leave a whole database
// that holds every transaction it had committed, and no part of one it had not.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>

#include "StoreFixture.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"

namespace zevpanel::test {
namespace {

struct Committed {
    std::int64_t action;
    std::int64_t ban;
};

// The child: writes one action and one ban per transaction, and reports each after its commit.
[[noreturn]] void writeUntilKilled(const std::string& path, int round, int out) {
    Database db;
    if (!db.open(path, nullptr)) _exit(3);
    ActionLog log(db);
    BanRecords bans(db);
    for (int i = 0;; ++i) {
        const std::string tag = std::to_string(round) + "." + std::to_string(i);
        Transaction transaction(db);
        const Committed row{log.append({0, i, "child", "main", "ban", tag, tag, "banned"}),
                            bans.add("main", tag, tag, "child", i, i + 60, "panel")};
        if (row.action == 0 || row.ban == 0 || !transaction.commit()) _exit(4);
        if (write(out, &row, sizeof row) != sizeof row) _exit(5);
    }
}

// Reads reports until the pipe closes; the child is killed after `killAfter`, and not before it
// has reported `atLeast` commits.
std::vector<Committed> readReports(int in, pid_t child, std::chrono::milliseconds killAfter,
                                   std::size_t atLeast) {
    const auto killAt = std::chrono::steady_clock::now() + killAfter;
    bool killed = false;
    std::vector<Committed> reports;
    std::string pending;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            killAt - std::chrono::steady_clock::now());
        if (!killed && left.count() <= 0 && reports.size() >= atLeast) {
            kill(child, SIGKILL);
            killed = true;
        }
        pollfd fd{in, POLLIN, 0};
        const auto wait = std::max<std::int64_t>(left.count(), 0) + 1;
        if (poll(&fd, 1, killed ? 10'000 : static_cast<int>(wait)) <= 0) {
            if (killed) break;
            continue;
        }
        char buffer[4096];
        const auto got = read(in, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        while (pending.size() >= sizeof(Committed)) {
            Committed row{};
            std::memcpy(&row, pending.data(), sizeof row);
            reports.push_back(row);
            pending.erase(0, sizeof row);
        }
    }
    if (!killed) kill(child, SIGKILL);
    return reports;
}

TEST(StoreDurability, SigkillAtRandomMomentsLosesNoCommittedRow) {
    TempDir dir;
    const std::string path = dir.file("panel.db");
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<Committed> committed;

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            writeUntilKilled(path, round, fds[1]);
        }
        close(fds[1]);
        // The first round may die before the migrations finish, the later ones anywhere.
        const std::chrono::milliseconds killAfter(
            std::uniform_int_distribution<int>(round == 0 ? 0 : 20, 400)(random));
        // A loaded machine may take longer than every drawn moment to commit once; the last
        // round then waits for a commit, so that the check below has rows to find.
        const bool lastChance = round == 5 && committed.empty();
        const auto reports = readReports(fds[0], child, killAfter, lastChance ? 1 : 0);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        committed.insert(committed.end(), reports.begin(), reports.end());

        Database db;
        std::string error;
        ASSERT_TRUE(db.open(path, &error)) << error;
        Database::Lock lock(db.mutex());
        Statement check(db, "PRAGMA integrity_check");
        ASSERT_EQ(check.step(), Statement::Step::Row);
        EXPECT_EQ(check.columnText(0), "ok");
        Statement action(db, "SELECT detail FROM actions WHERE id = ?");
        Statement ban(db, "SELECT reason FROM bans WHERE id = ?");
        for (const auto& row : committed) {
            action.reset();
            ban.reset();
            action.bindInt(1, row.action);
            ban.bindInt(1, row.ban);
            ASSERT_EQ(action.step(), Statement::Step::Row) << "action " << row.action;
            ASSERT_EQ(ban.step(), Statement::Step::Row) << "ban " << row.ban;
            EXPECT_EQ(action.columnText(0), ban.columnText(0));
        }
        // Each transaction wrote both or neither.
        Statement halves(db,
                         "SELECT (SELECT count(*) FROM actions WHERE detail NOT IN "
                         "(SELECT reason FROM bans)) + (SELECT count(*) FROM bans WHERE "
                         "reason NOT IN (SELECT detail FROM actions))");
        ASSERT_EQ(halves.step(), Statement::Step::Row);
        EXPECT_EQ(halves.columnInt(0), 0);
    }
    EXPECT_FALSE(committed.empty()) << "no round got as far as a commit";
}

}  // namespace
}  // namespace zevpanel::test

/*
 * Exercises ManagedProcess, which runs a program through /bin/sh in a chosen folder, passes its
 * output through a pipe that readConsole turns into lines, and signals its end on a second
 * descriptor that reap answers; and cleanConsoleText, which strips terminal controls from that
 * output. The helpers poll those descriptors in 100 ms slices against a 10 s deadline, reading
 * before reaping as the panel's loop does. Several tests compare the count of open descriptors
 * before and after to show that nothing is left open.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zevpanel/ManagedProcess.h"

using zevpanel::cleanConsoleText;
using zevpanel::ManagedProcess;

namespace {

// Counts the entries of /proc/self/fd, which include . and .. and the directory's own descriptor;
// the tests only compare two counts, so that constant cancels out.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) ++count;
    if (dir != nullptr) closedir(dir);
    return count;
}

std::int64_t millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads the console to its end and reaps the process, as the panel's loop does; false after
// 10 s.
bool readToEnd(ManagedProcess& process, std::vector<std::string>* lines, int* status) {
    std::int64_t deadline = millis() + 10'000;
    // A process that is already stopped counts as reaped, so only the console is left to drain.
    bool reaped = !process.running();
    while (millis() < deadline) {
        pollfd fds[2] = {{process.fd(), POLLIN, 0}, {process.exitFd(), POLLIN, 0}};
        // Polls both descriptors so that output and exit each wake the loop; the 100 ms timeout
        // keeps the deadline checked when neither comes.
        poll(fds, 2, 100);
        process.readConsole(lines);
        if (!reaped) reaped = process.reap(status);
        // Done only once reaped and with the console descriptor closed, so that a last line
        // without a newline is already in lines.
        if (reaped && process.fd() < 0) return true;
    }
    return false;
}

// Waits until the process printed `line`.
bool waitForLine(ManagedProcess& process, const std::string& line) {
    std::int64_t deadline = millis() + 10'000;
    std::vector<std::string> lines;
    while (millis() < deadline) {
        pollfd fd{process.fd(), POLLIN, 0};
        poll(&fd, 1, 100);
        process.readConsole(&lines);
        // lines collects every read, so the whole list is scanned each pass and a line read in an
        // earlier pass still counts.
        for (const std::string& got : lines) {
            if (got == line) return true;
        }
    }
    return false;
}

bool waitForReap(ManagedProcess& process, int* status) {
    std::int64_t deadline = millis() + 10'000;
    while (millis() < deadline) {
        pollfd fd{process.exitFd(), POLLIN, 0};
        poll(&fd, 1, 100);
        if (process.reap(status)) return true;
    }
    return false;
}

class PanelManagedProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the pid so that test processes running side by side do not share a folder.
        m_dir = std::filesystem::temp_directory_path() /
                ("zevpanel-process-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    bool startShell(ManagedProcess& process, const std::string& script) {
        std::string error;
        bool started = process.start("/bin/sh", {"-c", script}, m_dir.string(), &error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    std::filesystem::path m_dir;
};

}  // namespace

TEST(PanelConsoleText, RemovesControlsAndEscapes) {
    struct Case {
        std::string raw;
        std::string clean;
    };
    // Escape sequences go whole: CSI, OSC ended by BEL or ESC backslash, DCS and short two- or
    // three-byte escapes, while an OSC with no end loses only its introducer. Carriage return,
    // backspace, DEL and other C0 controls go but tab stays; C1 controls in UTF-8 form and
    // bidirectional marks go too. Valid UTF-8 is kept and each byte of invalid, overlong or
    // surrogate input becomes one U+FFFD, so the lone 0x9b byte is not read as a CSI and its 31m
    // stays.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\tkept", "tab\tkept"},
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"a\x1b[2J\x1b[Hb", "ab"},
        {"a\x1b]0;window title\x07"
         "b",
         "ab"},
        {"\x1b]8;;http://evil\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"a\x1b]no end", "ano end"},
        {"a\x1bPq#0;2\x1b\\b", "ab"},
        {"x\x1b(Bq\x1b"
         "7y\x1b",
         "xqy"},
        {"carriage\rreturn\bback\x7f"
         "del\x01\x1f",
         "carriagereturnbackdel"},
        {"\xc2\x9b"
         "31mC1 CSI\xc2\x9d"
         "0;t\xc2\x9c",
         "C1 CSI"},
        {"c1\xc2\x85", "c1"},
        {"\xe2\x80\xae"
         "reversed\xe2\x81\xa6",
         "reversed"},
        {"caf\xc3\xa9 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xf0\x9f\x99\x82"},
        {"bad\xff\x9b"
         "31m",
         "bad\xef\xbf\xbd\xef\xbf\xbd"
         "31m"},
        {"\xc0\xaf\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanConsoleText(c.raw), c.clean) << c.raw;
}

TEST_F(PanelManagedProcess, ConsoleLinesThroughThePipe) {
    ManagedProcess process;
    // The script covers a CRLF line with colour codes, the working folder from pwd, one line
    // written in two parts around a pause, standard error on the same pipe, a 5000-byte line cut
    // to kConsoleLineLimit with its rest dropped, and a last line with no newline.
    ASSERT_TRUE(startShell(process,
                           "printf 'one\\n\\033[31mtwo\\033[0m\\r\\n'; pwd; "
                           "printf 'wai'; sleep 0.2; printf 'ted\\nerror\\n' >&2; "
                           "head -c 5000 /dev/zero | tr '\\0' x; echo; echo after; "
                           "printf 'partial'; exit 3"));
    EXPECT_GT(process.pid(), 0);
    // The child leads its own process group.
    EXPECT_EQ(getpgid(process.pid()), process.pid());
    std::vector<std::string> lines;
    int status = 0;
    ASSERT_TRUE(readToEnd(process, &lines, &status));
    const std::vector<std::string> expected = {
        "one",    "two",     std::filesystem::canonical(m_dir).string(),
        "waited", "error",   std::string(zevpanel::kConsoleLineLimit, 'x'),
        "after",  "partial",
    };
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.exitFd(), -1);
}

TEST_F(PanelManagedProcess, ChildGetsOnlyItsStandardDescriptors) {
    // A descriptor the panel opened without close-on-exec must not reach the server.
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ManagedProcess process;
    // $$ is the shell's pid, so ls lists the shell's descriptors and not the one it opens itself;
    // readlink shows standard input comes from /dev/null.
    ASSERT_TRUE(startShell(process, "ls /proc/$$/fd; readlink /proc/$$/fd/0"));
    std::vector<std::string> lines;
    int status = 0;
    ASSERT_TRUE(readToEnd(process, &lines, &status));
    close(stray);
    const std::vector<std::string> expected = {"0", "1", "2", "/dev/null"};
    EXPECT_EQ(lines, expected);
}

TEST_F(PanelManagedProcess, TerminateAndKill) {
    const int before = openDescriptors();
    {
        ManagedProcess process;
        ASSERT_TRUE(startShell(process, "echo ready; sleep 30"));
        ASSERT_TRUE(waitForLine(process, "ready"));
        process.terminate();
        int status = 0;
        ASSERT_TRUE(waitForReap(process, &status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        // A second terminate and a kill after the process was reaped are expected to do no harm,
        // and the same object is then started again.
        process.terminate();
        process.kill();

        // The trap ignores SIGTERM, so 300 ms after terminate the shell still runs and only kill
        // ends it.
        ASSERT_TRUE(startShell(process, "trap '' TERM; echo ready; while :; do sleep 0.05; done"));
        ASSERT_TRUE(waitForLine(process, "ready"));
        process.terminate();
        usleep(300'000);
        EXPECT_FALSE(process.reap(&status));
        process.kill();
        ASSERT_TRUE(waitForReap(process, &status));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        std::vector<std::string> rest;
        // Drains and closes the console so that the descriptor count after the block can match.
        ASSERT_TRUE(readToEnd(process, &rest, &status));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(PanelManagedProcess, DestructionKillsWhatStillRuns) {
    const int before = openDescriptors();
    pid_t pid = -1;
    {
        ManagedProcess process;
        ASSERT_TRUE(startShell(process, "sleep 30"));
        pid = process.pid();
    }
    // kill with signal 0 still succeeds on an unreaped zombie, so -1 shows the destructor both
    // killed and reaped the shell.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(PanelManagedProcess, StartFailuresSaySo) {
    const int before = openDescriptors();
    ManagedProcess process;
    std::string error;
    EXPECT_FALSE(process.start("/nonexistent/zevserver", {}, m_dir.string(), &error));
    // The error names the path and the system's reason; a folder that cannot be entered fails the
    // same way, and neither failure leaves a descriptor open.
    EXPECT_EQ(error, "cannot run /nonexistent/zevserver: No such file or directory");
    EXPECT_FALSE(process.start("/bin/sh", {"-c", "true"}, (m_dir / "missing").string(), &error));
    EXPECT_EQ(error, "cannot enter the folder " + (m_dir / "missing").string() +
                         ": No such file or directory");
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.fd(), -1);
    EXPECT_EQ(openDescriptors(), before);

    ASSERT_TRUE(startShell(process, "sleep 30"));
    EXPECT_FALSE(process.start("/bin/sh", {"-c", "true"}, m_dir.string(), &error));
    EXPECT_EQ(error, "the server is still running");
}

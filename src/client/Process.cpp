/*
 * Runs child processes on top of fork, execvp, waitpid and /proc. spawnProcess forks, and the
 * child prepares itself in becomeProcess before exec. reapProcess, waitForProcess and
 * terminateProcess check for the end with WNOHANG, and isAlive and findProcess read /proc for
 * processes that need not be children. Every wait polls with pauseBriefly against monotonicMillis
 * until its deadline.
 */
#include "client/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zevclient {

namespace {

// The exit code of a child whose setup or exec fails, the value shells use for a command that
// cannot run.
constexpr int kCannotRun = 127;
constexpr long kPauseNanos = 10 * 1000 * 1000;

std::string readLink(const std::string& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The state letter and the parent of `pid` from /proc; false when it cannot be read.
bool readStat(pid_t pid, char* state, pid_t* parent) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold anything, so the fields start after the last ")".
    std::size_t close = stat.rfind(')');
    int parentId = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d", state, &parentId) != 2) {
        return false;
    }
    *parent = parentId;
    return true;
}

// Everything after fork() in the child: only calls that are safe there.
[[noreturn]] void becomeProcess(const ProcessOptions& options, char* const* argv, pid_t parent) {
    // The parent may have ended between fork and prctl, and then no death signal would come.
    // Comparing getppid with the pid taken before fork catches that.
    if (options.dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(kCannotRun);
    }
    // kInheritCpu (-2) matches neither test and keeps the affinity the child got from fork.
    if (options.cpu == kAnyCpu) unpinCpu();
    if (options.cpu >= 0 && !pinToCpu(options.cpu)) _exit(kCannotRun);
    // chdir comes before the opens, so stdout.txt and stderr.txt are made in the working
    // directory.
    if (chdir(options.directory.c_str()) != 0) _exit(kCannotRun);
    if (options.fileSizeLimit > 0) {
        rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                     static_cast<rlim_t>(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kCannotRun);
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(kCannotRun);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // A descriptor that open returned as 0, 1 or 2 is already in place after dup2, so only those
    // above 2 are closed.
    for (int fd : {in, out, err}) {
        if (fd > 2) close(fd);
    }
    // execvp returns only on failure; the limit, affinity and descriptors set above carry through
    // exec.
    execvp(argv[0], argv);
    _exit(kCannotRun);
}

}  // namespace

pid_t spawnProcess(const ProcessOptions& options) {
    if (options.command.empty()) return -1;
    // The copy gives non-const char pointers for argv, and the array is built before fork.
    std::vector<std::string> words = options.command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) becomeProcess(options, argv.data(), parent);
    return pid;
}

bool reapProcess(pid_t pid, int* status) {
    int raw = 0;
    // False while the child runs, for a pid of 0 or below, and when waitpid fails, as for a pid
    // that is not a child.
    if (pid <= 0 || waitpid(pid, &raw, WNOHANG) != pid) return false;
    if (status != nullptr) *status = raw;
    return true;
}

bool waitForProcess(pid_t pid, int timeoutMs, int* status) {
    long long deadline = monotonicMillis() + timeoutMs;
    while (!reapProcess(pid, status)) {
        if (monotonicMillis() >= deadline) return false;
        pauseBriefly();
    }
    return true;
}

bool terminateProcess(pid_t pid, int timeoutMs, int* status) {
    *status = 0;
    if (pid <= 0) return false;
    kill(pid, SIGTERM);
    long long deadline = monotonicMillis() + timeoutMs;
    while (true) {
        int raw = 0;
        pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            *status = raw;
            return true;
        }
        // Not a child of ours (a detached server whose parent is init): watch it instead.
        if (done < 0 && errno == ECHILD && !isAlive(pid)) return true;
        // While a non-child still runs, the loop goes on until the deadline, and status stays 0.
        if (monotonicMillis() >= deadline) break;
        pauseBriefly();
    }
    // After SIGKILL the blocking waitpid collects a child; the result is false even though the
    // process then ends.
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

bool isAlive(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    // A pid whose /proc stat cannot be read counts as not running, as do the states 'Z' and 'X'.
    if (pid <= 0 || kill(pid, 0) != 0 || !readStat(pid, &state, &parent)) return false;
    return state != 'Z' && state != 'X';
}

int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // For example, SIGKILL (9) gives 137; a status that is neither an exit nor a signal, such as a
    // stop, gives -1.
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

pid_t findProcess(const std::string& exe, pid_t parent, const std::string& cwd,
                  const std::vector<pid_t>& except) {
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (proc != nullptr && found < 0) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || std::find(except.begin(), except.end(), pid) != except.end()) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        if (readLink(base + "/exe") != exe) continue;
        char state = 0;
        pid_t itsParent = 0;
        if (parent > 0 && (!readStat(pid, &state, &itsParent) || itsParent != parent)) continue;
        if (!cwd.empty() && readLink(base + "/cwd") != cwd) continue;
        found = pid;
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

bool pinToCpu(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

void unpinCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The kernel keeps the CPUs that exist out of this.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

long long monotonicMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pauseBriefly() {
    timespec pause{0, kPauseNanos};
    nanosleep(&pause, nullptr);
}

}  // namespace zevclient

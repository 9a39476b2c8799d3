// Child processes for the launcher and the test suite: start one in a folder with its console
// in files there, see whether it has ended without waiting, stop it with SIGTERM and a
// deadline, and find a detached one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zevclient {

// Where a started process may run: where this process may, on every CPU, or (0 and up) on that
// one CPU.
constexpr int kInheritCpu = -2;
constexpr int kAnyCpu = -1;

struct ProcessOptions {
    // The program and its arguments; the program is looked up on PATH when it has no "/".
    std::vector<std::string> command;
    // The working directory. Standard input is /dev/null; standard output and error go to
    // "stdout.txt" and "stderr.txt" in it.
    std::string directory;
    // RLIMIT_FSIZE in bytes, as on a full disk; 0 for none.
    long fileSizeLimit = 0;
    int cpu = kInheritCpu;
    // The process gets SIGKILL when the thread that started it ends first (a process it forks
    // does not inherit that). It follows the thread, not the process: in a process whose
    // threads come and go, the child dies with the thread that happened to start it.
    bool dieWithParent = false;
};

// Starts the process. -1 when it cannot fork; a program that cannot start exits with 127.
pid_t spawnProcess(const ProcessOptions& options);

// Whether the child `pid` has ended, without waiting; `status` gets the waitpid status then.
bool reapProcess(pid_t pid, int* status);
// Waits up to `timeoutMs` for the child `pid` to end. False when it still runs.
bool waitForProcess(pid_t pid, int timeoutMs, int* status);
// Sends SIGTERM and waits up to `timeoutMs` for `pid` to end; SIGKILL after that. `status` gets
// the waitpid status when `pid` is a child of this process (0 otherwise). True when it ended by
// itself.
bool terminateProcess(pid_t pid, int timeoutMs, int* status);
// Whether `pid` runs: a zombie, which still answers kill(), does not.
bool isAlive(pid_t pid);
// The exit status as a shell gives it: the exit code, or 128 plus the signal that ended it.
int shellStatus(int waitStatus);

// A running process not in `except` whose executable is `exe` (a canonical path), whose parent
// is `parent` (when above 0) and whose working directory is `cwd` (a canonical path, when not
// empty); -1 when there is none.
pid_t findProcess(const std::string& exe, pid_t parent, const std::string& cwd,
                  const std::vector<pid_t>& except);

// Pins the calling thread, and what it forks later, to `cpu`. False when that fails.
bool pinToCpu(int cpu);
// Lets the calling thread run on every CPU again.
void unpinCpu();

// Milliseconds of the monotonic clock, for the blocking waits of one-shot callers.
long long monotonicMillis();
// Sleeps a short moment between two polls.
void pauseBriefly();

}  // namespace zevclient

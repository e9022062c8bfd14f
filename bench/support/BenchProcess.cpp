/*
 * Starts a child process with pipes on its standard input and output, talks to it line by line and
 * reaps it at the end. Free functions beside it adjust the open-file limit, read resident memory
 * from /proc and pick percentiles.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>

extern char** environ;

BenchChild::BenchChild(const std::vector<std::string>& args, const std::string& program,
                       const std::string& errorFile) {
    int out[2], in[2];
    // O_CLOEXEC keeps these descriptors out of children; the dup2 copies below lose the flag.
    // Otherwise a later child could hold an earlier one's input open, and closing In would not end
    // it.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (!errorFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    const std::string path = program.empty() ? "/proc/self/exe" : program;
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    // The array must end in a null pointer; its other pointers lead into `all`, which must stay
    // unchanged until the spawn.
    argv.push_back(nullptr);
    if (posix_spawn(&ChildPid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        ChildPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, Line would never see the end of the output.
    close(out[1]);
    close(in[0]);
    Out = fdopen(out[0], "r");
    In = fdopen(in[1], "w");
}

BenchChild::~BenchChild() {
    // Terminate sets ChildPid to -1, so the wait below is skipped. Otherwise In must be closed
    // before waiting, or a child reading to its end would never exit.
    if (Terminated) {
        Terminate();
    }
    if (In) {
        fclose(In);  // ends it
    }
    if (Out) {
        fclose(Out);
    }
    if (ChildPid > 0) {
        waitpid(ChildPid, nullptr, 0);
    }
}

std::string BenchChild::Line() {
    char line[512];
    // The line break is kept; a line over 511 characters comes in pieces.
    return Out && std::fgets(line, sizeof line, Out) ? line : "";
}

void BenchChild::Say(const std::string& line) {
    if (In) {
        std::fputs((line + "\n").c_str(), In);
        std::fflush(In);
    }
}

void BenchChild::Terminate() {
    if (ChildPid > 0) {
        ::kill(ChildPid, SIGTERM);
        waitpid(ChildPid, nullptr, 0);
        ChildPid = -1;
    }
}

bool RaiseOpenFiles(rlim_t wanted) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur >= wanted) {
        return true;
    }
    files.rlim_cur = wanted;
    files.rlim_max = std::max(files.rlim_max, wanted);
    if (setrlimit(RLIMIT_NOFILE, &files) == 0) {
        return true;
    }
    // Beyond the hard limit takes a privilege: as far as it goes.
    getrlimit(RLIMIT_NOFILE, &files);
    // Raising the soft limit up to the hard one needs no privilege.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    return false;
}

rlim_t HardOpenFiles() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_max;
}

int64_t ResidentKilobytes(int pid) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Ten values and p 0.5 give index 5, the sixth smallest; p 1 gives 10, held to 9.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

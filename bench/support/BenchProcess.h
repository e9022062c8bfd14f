#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the benchmarks' processes share: a child with its standard input and output
// piped, open-file limits, resident memory and percentiles.

// A program (this one when `program` is empty) with the given arguments; its standard
// error goes to `errorFile` when one is given. Closing its standard input ends the
// children of these benchmarks, SIGTERM a server (`Terminated`); the destructor does
// that and waits for it.
class BenchChild {
public:
    explicit BenchChild(const std::vector<std::string>& args, const std::string& program = {},
                        const std::string& errorFile = {});
    ~BenchChild();
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    std::string Line();                 // the next line of its output, "" at its end
    void Say(const std::string& line);  // a line to its standard input
    void Terminate();                   // SIGTERM, then waits for it
    int Pid() const { return ChildPid; }

    bool Terminated = false;  // ended by SIGTERM rather than by its input
private:
    int ChildPid = -1;
    FILE* Out = nullptr;
    FILE* In = nullptr;
};

// The soft limit raised to `wanted` (and the hard one, where the process may): whether
// it is that high now.
bool RaiseOpenFiles(rlim_t wanted);
rlim_t HardOpenFiles();

int64_t ResidentKilobytes(int pid = 0);  // 0: this process

double Percentile(std::vector<double> values, double p);

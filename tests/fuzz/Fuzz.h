#pragma once

// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput; libFuzzer
// drives it in the fuzz build, RegressionMain.cpp feeds it the kept inputs in the
// ordinary one.

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <utility>

class Sandbox;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A broken invariant ends the run as a crash, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const char* file, int line);

// The application object (off screen) and a sandbox with a program folder of its own,
// made once per process.
void StartApplication();
::Sandbox& TheSandbox();

inline QByteArrayView Bytes(const uint8_t* data, size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input up to the first separator line, and the rest after it (empty without one).
inline constexpr char Separator[] = "\n--\n";
std::pair<QByteArrayView, QByteArrayView> SplitAtSeparator(QByteArrayView input);

}  // namespace fuzz

#define FUZZ_CHECK(condition)                             \
    do {                                                  \
        if (!(condition)) {                               \
            ::fuzz::Fail(#condition, __FILE__, __LINE__); \
        }                                                 \
    } while (false)

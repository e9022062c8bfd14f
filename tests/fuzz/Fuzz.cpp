#include "Fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Title.h"
#include "gui/Application.h"
#include "support/Sandbox.h"

namespace fuzz {

void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Both live until the process ends: libFuzzer may end it from anywhere, and windows
// and the application object must not be torn down behind its back.
void StartApplication() {
    static TApplication* application = nullptr;
    if (application) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "korvenet-fuzz";
    static char* argv[] = {name, nullptr};
    application = new TApplication(argc, argv);
    TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));
}

::Sandbox& TheSandbox() {
    StartApplication();
    static ::Sandbox* sandbox = new ::Sandbox;
    return *sandbox;
}

std::pair<QByteArrayView, QByteArrayView> SplitAtSeparator(QByteArrayView input) {
    if (input.isEmpty()) {
        return {input, {}};
    }
    const size_t separatorSize = sizeof(Separator) - 1;
    // memmem, so that libFuzzer sees the comparison and learns the separator.
    const void* at = memmem(input.data(), size_t(input.size()), Separator, separatorSize);
    if (!at) {
        return {input, {}};
    }
    const qsizetype head = static_cast<const char*>(at) - input.data();
    return {input.first(head), input.sliced(head + qsizetype(separatorSize))};
}

}  // namespace fuzz

// Runs a fuzz target on kept inputs, the way libFuzzer runs one input: every file
// of the folders (or the files) given. A crash or a broken invariant aborts.

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>

#include "Fuzz.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

int RunFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "%s\n", qPrintable(path));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                           size_t(bytes.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int failures = 0, inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo(path).isDir()) {
            failures += RunFile(path);
            ++inputs;
            continue;
        }
        QDirIterator files(path, QDir::Files);
        while (files.hasNext()) {
            failures += RunFile(files.next());
            ++inputs;
        }
    }
    std::fprintf(stderr, "%d inputs run\n", inputs);
    return failures == 0 && inputs > 0 ? 0 : 1;
}

// Writes the settings file or a track cache over and over, two versions in turn, and
// says "written" after each, until it is killed:
//   WriterChild config FOLDER     saves the settings record of versions 1 and 2
//   WriterChild trace FOLDER      merges the replies of versions 1 and 2 into the cache

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "WriterChild.h"
#include "gui/Messages.h"
#include "support/MemorySecretStore.h"
#include "trace/uKlientBase.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        return 2;
    }
    const QString mode = arguments[1], folder = arguments[2];
    MemorySecretStore secrets;
    SetSecretStoreForTesting(&secrets);
    SetMessageSink([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    TConfigClass config(folder);
    TKlientBase store(folder, writer::TrackFormat());
    for (int version = 1;; version = 3 - version) {
        if (mode == u"config") {
            config.Rec = writer::Settings(version);
            if (!config.Save()) {
                return 1;
            }
        } else {
            TByteBuffer reply(writer::Reply(version));
            store.MergeTrace(reply, writer::AvtoId);
        }
        std::printf("written\n");
        std::fflush(stdout);
    }
}

// Merges a one-line track reply for a date and time into a vehicle's cache under a
// file-size limit, so that the system kills it midway through its writing:
//   MergeChild FOLDER ID SIZE_LIMIT DD.MM.YYYY,HH:MM:SS

#include <QCoreApplication>
#include <QStringList>

#include <sys/resource.h>

#include "trace/uKlientBase.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = arguments[3].toULongLong();
    setrlimit(RLIMIT_FSIZE, &limit);  // passing it raises SIGXFSZ, which ends the process

    RegionalFormat format;
    format.WindowStart = 1976;
    TKlientBase store(arguments[1], format);
    TByteBuffer reply(arguments[4].toLatin1() + ",A,x,48.75,44.55,0,11\r\n");
    store.MergeTrace(reply, arguments[2].toLatin1());
    return 0;
}

// Merges a small track reply into a vehicle's cache under a file-size limit, so that
// the system kills it midway through the rewrite:
//   MergeChild FOLDER ID SIZE_LIMIT

#include <QCoreApplication>
#include <QStringList>

#include <sys/resource.h>

#include "trace/uKlientBase.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = arguments[3].toULongLong();
    setrlimit(RLIMIT_FSIZE, &limit);  // passing it raises SIGXFSZ, which ends the process

    RegionalFormat format;
    format.WindowStart = 1976;
    TKlientBase store(arguments[1], format);
    TByteBuffer reply(QByteArray("20.12.2026,12:00:00,A,x,48.75,44.55,0,10\r\n"));
    store.MergeTrace(reply, arguments[2].toLatin1());
    return 0;
}

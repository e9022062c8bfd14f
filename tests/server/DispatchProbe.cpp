// Logs on to a dispatchers' port as the program does and prints the directory it gets,
// for checks of an installed server: DispatchProbe PORT LOGIN PASSWORD (ASCII).
// Ends with 1 when the logon or the directory fails.

#include <QCoreApplication>

#include <cstdio>

#include "DispatchClient.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: DispatchProbe PORT LOGIN PASSWORD\n");
        return 2;
    }
    DispatchClient client(quint16(QByteArray(argv[1]).toUInt()));
    if (!client.Connected) {
        std::fprintf(stderr, "DispatchProbe: no connection to port %s\n", argv[1]);
        return 1;
    }
    const auto logon = client.Ask(cmdLogon, LogonData(argv[2], argv[3]));
    if (logon.Text != "LOGON") {
        std::fprintf(stderr, "DispatchProbe: logon refused: %s\n", logon.Text.constData());
        return 1;
    }
    const auto directory = client.Ask(cmdDirectory);
    if (!directory.Whole) {
        std::fprintf(stderr, "DispatchProbe: no directory\n");
        return 1;
    }
    std::fwrite(directory.Text.constData(), 1, size_t(directory.Text.size()), stdout);
    return 0;
}

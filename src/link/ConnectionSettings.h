#pragma once

#include <QString>

// The settings the request controller connects with. The window owns them (they come
// from the settings file and the options dialog); the controller reads them each time
// it connects.
struct TConnectionSettings {
    QString ServerAddress;  // IPv4 address in dotted decimal form, or a host name
    QString ServerPort;     // decimal port, as the user typed it
    QString UserLogin;
    QString UserPassword;
};

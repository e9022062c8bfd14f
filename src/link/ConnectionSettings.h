#pragma once

#include <QString>

// TLS to the server, from the added settings file: off, the plain protocol, by default.
struct TTlsSettings {
    bool Enabled = false;
    QString CaFile;             // certificates trusted besides the system's, PEM
    QString PinnedCertificate;  // the server's own certificate, trusted whoever signed it
};

// The settings the request controller connects with. The window owns them (they come
// from the settings file and the options dialog); the controller reads them each time
// it connects.
struct TConnectionSettings {
    QString ServerAddress;  // IPv4 address in dotted decimal form, or a host name
    QString ServerPort;     // decimal port, as the user typed it
    QString UserLogin;
    QString UserPassword;
    TTlsSettings Tls;
};

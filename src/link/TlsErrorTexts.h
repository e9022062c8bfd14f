#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QString>

// The dispatcher's words for why a TLS connection failed: Qt's own texts are English,
// and they go into a Russian message.

// Why the server's certificate was not accepted.
QString TlsErrorText(QSslError::SslError error);
// The texts of all the errors, each once, joined by "; ".
QString TlsErrorsText(const QList<QSslError>& errors);
// Why a connection failed while its TLS handshake went on.
QString TlsSocketErrorText(QAbstractSocket::SocketError error);

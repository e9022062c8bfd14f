/*
 * Turns Qt's certificate and socket error codes into short Russian phrases for a person to read.
 * Two of the functions each map one code through a switch that starts from a fallback phrase, so a
 * code without its own case still yields text. The third runs a list of certificate errors through
 * the first mapping and joins the distinct phrases into one line. Nothing is kept between calls,
 * so the functions may be called in any order.
 */
#include "link/TlsErrorTexts.h"

#include <QStringList>

// Returns a fragment, not a sentence: it starts in lower case and has no full stop. Many of the
// phrases say "он" or "его" for the certificate, so the text placed before them has to name it,
// with a masculine noun, or they lose their subject.
QString TlsErrorText(QSslError::SslError error) {
    // Set before the switch so that the pointer is valid on every path, including a code from a Qt
    // release that has more enumerators than are listed here. The literals have static storage, so
    // only a pointer changes hands until the return.
    const char16_t* text = u"неизвестная ошибка проверки сертификата";
    // There is no default label, which lets a compiler that checks switches over enums point out
    // an enumerator without a case. Each case needs its break: without the one after
    // CertificateExpired, an expired certificate would be described by the text for
    // InvalidNotBeforeField.
    switch (error) {
        // NoError has a phrase of its own, not an empty string, so a list that contains it shows
        // that phrase among the others.
        case QSslError::NoError:
            text = u"ошибки нет";
            break;
        case QSslError::UnableToGetIssuerCertificate:
            text = u"не найден сертификат его издателя";
            break;
        case QSslError::UnableToDecryptCertificateSignature:
            text = u"его подпись не расшифровывается";
            break;
        case QSslError::UnableToDecodeIssuerPublicKey:
            text = u"открытый ключ его издателя не читается";
            break;
        case QSslError::CertificateSignatureFailed:
            text = u"его подпись неверна";
            break;
        case QSslError::CertificateNotYetValid:
            text = u"он ещё не действует";
            break;
        case QSslError::CertificateExpired:
            text = u"срок его действия истёк";
            break;
        case QSslError::InvalidNotBeforeField:
            text = u"в нём неверна дата начала действия";
            break;
        case QSslError::InvalidNotAfterField:
            text = u"в нём неверна дата окончания действия";
            break;
        case QSslError::SelfSignedCertificate:
            text = u"он подписан сам собой, и никто из доверенных за него не ручается";
            break;
        // Differs from the case above in what is self-signed: there the certificate itself, here
        // the root at the end of its chain.
        case QSslError::SelfSignedCertificateInChain:
            text = u"корень его цепочки подписан сам собой и не входит в доверенные";
            break;
        case QSslError::UnableToGetLocalIssuerCertificate:
            text = u"его издателя нет среди доверенных";
            break;
        case QSslError::UnableToVerifyFirstCertificate:
            text = u"ни один сертификат цепочки не удалось проверить";
            break;
        case QSslError::CertificateRevoked:
            text = u"он отозван";
            break;
        case QSslError::InvalidCaCertificate:
            text = u"сертификат его издателя недействителен";
            break;
        case QSslError::PathLengthExceeded:
            text = u"цепочка сертификатов длиннее допустимой";
            break;
        case QSslError::InvalidPurpose:
            text = u"он выдан не для такого применения";
            break;
        // This case and the next concern the root certificate, so their phrases name it in full;
        // "он" would point at the server's own.
        case QSslError::CertificateUntrusted:
            text = u"корневому сертификату не доверяют для такого применения";
            break;
        case QSslError::CertificateRejected:
            text = u"корневой сертификат отвергнут для такого применения";
            break;
        case QSslError::SubjectIssuerMismatch:
            text = u"имя его издателя не совпадает с владельцем сертификата издателя";
            break;
        case QSslError::AuthorityIssuerSerialNumberMismatch:
            text = u"издатель и серийный номер не совпадают с ключом издателя";
            break;
        // With no certificate presented there is nothing for "он" to refer to, so the server is
        // the subject here.
        case QSslError::NoPeerCertificate:
            text = u"сервер не предъявил сертификат";
            break;
        case QSslError::HostNameMismatch:
            text = u"он выдан на другое имя, чем адрес сервера";
            break;
        case QSslError::NoSslSupport:
            text = u"защищённые соединения на этом компьютере не поддерживаются";
            break;
        case QSslError::CertificateBlacklisted:
            text = u"он в списке запрещённых";
            break;
        case QSslError::CertificateStatusUnknown:
            text = u"его состояние неизвестно";
            break;
        // From here to OcspStatusUnknown the codes concern the OCSP check, which asks a responder
        // whether the certificate has been revoked. Most of them mean that the status could not be
        // learned, not that the certificate itself is bad, and the wording keeps that difference.
        case QSslError::OcspNoResponseFound:
            text = u"нет ответа о его состоянии";
            break;
        case QSslError::OcspMalformedRequest:
            text = u"запрос о его состоянии составлен неверно";
            break;
        case QSslError::OcspMalformedResponse:
            text = u"ответ о его состоянии не читается";
            break;
        case QSslError::OcspInternalError:
            text = u"служба состояния сертификатов сообщила о своей ошибке";
            break;
        case QSslError::OcspTryLater:
            text = u"служба состояния сертификатов просит повторить позже";
            break;
        // The enumerator is spelled this way in Qt itself; a corrected spelling would not compile.
        case QSslError::OcspSigRequred:
            text = u"служба состояния сертификатов требует подписанного запроса";
            break;
        case QSslError::OcspUnauthorized:
            text = u"служба состояния сертификатов отказала в ответе";
            break;
        case QSslError::OcspResponseCannotBeTrusted:
            text = u"ответу о его состоянии нельзя доверять";
            break;
        case QSslError::OcspResponseCertIdUnknown:
            text = u"ответ о состоянии дан о другом сертификате";
            break;
        case QSslError::OcspResponseExpired:
            text = u"ответ о его состоянии устарел";
            break;
        case QSslError::OcspStatusUnknown:
            text = u"служба состояния сертификатов его не знает";
            break;
        // Listed only to keep the switch complete; the fallback set at the top stands.
        case QSslError::UnspecifiedError:
            break;
    }
    // Reads up to the literal's terminating zero and copies it, so the result does not depend on
    // the pointer.
    return QString::fromUtf16(text);
}

// Keeps the order in which the errors were reported; an empty list gives an empty string.
// HostNameMismatch, CertificateExpired, HostNameMismatch becomes "он выдан на другое имя, чем
// адрес сервера; срок его действия истёк".
QString TlsErrorsText(const QList<QSslError>& errors) {
    QStringList texts;
    for (const QSslError& error : errors) {
        const QString text = TlsErrorText(error.error());
        // Duplicates are judged by phrase, not by code or certificate. An expired certificate and
        // its expired issuer give one phrase, and two codes that both fall back to the
        // unknown-error text appear once.
        if (!texts.contains(text)) {
            texts << text;
        }
    }
    return texts.join(QStringLiteral("; "));
}

// The counterpart for failures of the connection itself. These phrases name their own subject, so
// they can stand without a mention of the certificate. As above, the fallback is set first and the
// switch has no default label.
QString TlsSocketErrorText(QAbstractSocket::SocketError error) {
    const char16_t* text = u"неизвестная ошибка соединения";
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            text = u"сервер отказал в соединении";
            break;
        case QAbstractSocket::RemoteHostClosedError:
            text = u"сервер закрыл соединение";
            break;
        case QAbstractSocket::HostNotFoundError:
            text = u"сервер не найден";
            break;
        case QAbstractSocket::SocketAccessError:
            text = u"нет прав на соединение";
            break;
        case QAbstractSocket::SocketResourceError:
            text = u"системе не хватает ресурсов";
            break;
        case QAbstractSocket::SocketTimeoutError:
            text = u"сервер не ответил вовремя";
            break;
        case QAbstractSocket::DatagramTooLargeError:
            text = u"пакет слишком велик";
            break;
        case QAbstractSocket::NetworkError:
            text = u"сбой сети";
            break;
        case QAbstractSocket::AddressInUseError:
            text = u"адрес уже занят";
            break;
        case QAbstractSocket::SocketAddressNotAvailableError:
            text = u"адрес недоступен";
            break;
        case QAbstractSocket::UnsupportedSocketOperationError:
            text = u"система не поддерживает такое соединение";
            break;
        case QAbstractSocket::UnfinishedSocketOperationError:
            text = u"предыдущая операция с соединением не завершена";
            break;
        case QAbstractSocket::ProxyAuthenticationRequiredError:
            text = u"прокси-сервер требует входа";
            break;
        case QAbstractSocket::SslHandshakeFailedError:
            // The code says only that the handshake failed, not why, so the server working without
            // encryption is offered as a possibility. An attempt to speak TLS to a plain-text port
            // is one way to get here.
            text =
                u"не удалось договориться с сервером о шифровании: возможно, он работает без него";
            break;
        case QAbstractSocket::ProxyConnectionRefusedError:
            text = u"прокси-сервер отказал в соединении";
            break;
        case QAbstractSocket::ProxyConnectionClosedError:
            text = u"прокси-сервер закрыл соединение";
            break;
        case QAbstractSocket::ProxyConnectionTimeoutError:
            text = u"прокси-сервер не ответил вовремя";
            break;
        case QAbstractSocket::ProxyNotFoundError:
            text = u"прокси-сервер не найден";
            break;
        case QAbstractSocket::ProxyProtocolError:
            text = u"прокси-сервер ответил непонятно";
            break;
        case QAbstractSocket::OperationError:
            text = u"соединение не в том состоянии";
            break;
        case QAbstractSocket::SslInternalError:
            text = u"внутренняя ошибка библиотеки шифрования";
            break;
        case QAbstractSocket::SslInvalidUserDataError:
            text = u"неверные данные для шифрования";
            break;
        case QAbstractSocket::TemporaryError:
            text = u"временный сбой";
            break;
        // Qt's own code for an unidentified error; it keeps the fallback, as would a value not
        // listed.
        case QAbstractSocket::UnknownSocketError:
            break;
    }
    return QString::fromUtf16(text);
}

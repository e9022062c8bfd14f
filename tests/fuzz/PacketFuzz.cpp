// The packet reader on arbitrary byte streams cut into arbitrary read events, driven
// through the socket's read event without a socket. The input is the events one after
// the other, each a 16-bit little-endian length and that many bytes.
//
// After them comes a probe: a valid one-part reply of the largest size, whole in one
// read event. It must be read, unless the stream left a packet open whose header
// passes the checks: then the probe's bytes rightly complete that packet, and a
// second probe must be read.

#include <QRandomGenerator>

#include <cstring>

#include "Fuzz.h"
#include "link/ServerKlient.h"
#include "link/Zip.h"

namespace {

struct Probe {
    QByteArray Text;    // the reply
    QByteArray Packet;  // as it arrives
};

// Incompressible text whose zlib stream fills a packet's data exactly.
Probe MakeProbe() {
    QRandomGenerator random(15);
    for (qsizetype textSize = MaxDataLength;; --textSize) {
        QByteArray text(textSize, Qt::Uninitialized);
        for (char& c : text) {
            c = char(random.bounded(256));
        }
        TByteBuffer data(text);
        ZipStream(data);
        if (data.Size() != MaxDataLength) {
            continue;
        }
        TPacketHeader header{};
        header.Magic = PacketMagic;
        header.PartCount = 1;
        header.PartIndex = 1;
        header.DataLength = MaxDataLength;
        header.Command = cmdPosition;
        QByteArray packet(reinterpret_cast<const char*>(&header), sizeof(header));
        return {text, packet + data.Bytes()};
    }
}

const Probe& TheProbe() {
    static const Probe probe = MakeProbe();
    return probe;
}

// A read event; what a handler raises goes to the application's handler, which shows it.
void Deliver(TServerKlient& klient, const QByteArray& chunk) {
    try {
        klient.OnRead(chunk);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartApplication();
    TheProbe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TServerKlient klient(QStringLiteral("127.0.0.1"), 0);
    QByteArray lastReply;
    klient.OnReply = [&] { lastReply = klient.Reply.Bytes(); };

    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        if (length > 0) {
            Deliver(klient, fuzz::Bytes(data + at, length).toByteArray());
        }
        at += length;
    }

    klient.Header = {};  // a magic of 0: a header no received packet leaves
    lastReply.clear();
    Deliver(klient, TheProbe().Packet);
    if (lastReply == TheProbe().Text) {
        return 0;
    }
    FUZZ_CHECK(klient.Header.Magic == PacketMagic);  // the probe completed an open packet
    Deliver(klient, TheProbe().Packet);
    FUZZ_CHECK(lastReply == TheProbe().Text);
    return 0;
}

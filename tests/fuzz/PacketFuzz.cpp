// The packet reader on arbitrary byte streams cut into arbitrary read events, driven
// through the socket's read event without a socket. The input is the events one after
// the other, each a 16-bit little-endian length and that many bytes.
//
// After them come the checks, each on a valid one-part reply of the largest size (the
// probe), whole in one read event:
// - the stream recovers: a probe that is not read completes a packet or ends a
//   transfer that the stream left open, so the third probe is read at the latest;
// - garbage before a probe in the same read event, or in the event before, loses
//   nothing (the input's first bytes with every 0xDE changed, so that they hold no
//   magic);
// - a reply whose second part is out of sequence (repeated, skipped, with another
//   count, as the input's first byte chooses) fails once, delivers nothing, its rest
//   is ignored, and the probe after it is read.

#include <QRandomGenerator>

#include <cstring>

#include "Fuzz.h"
#include "link/ServerKlient.h"
#include "protocol/Zip.h"
#include "support/PacketBytes.h"

namespace {

QByteArray Packet(int32_t count, int32_t index, const QByteArray& data) {
    return ::Packet(cmdPosition, count, index, data);
}

struct Probe {
    QByteArray Text;    // the reply
    QByteArray Zipped;  // its data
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
        if (data.Size() == MaxDataLength) {
            return {text, data.Bytes(), Packet(1, 1, data.Bytes())};
        }
    }
}

const Probe& TheProbe() {
    static const Probe probe = MakeProbe();
    return probe;
}

// What the client handed its owner.
struct Owner {
    explicit Owner(TServerKlient& klient) {
        klient.OnReply = [this, &klient] { Replies.append(klient.Reply.Bytes()); };
        klient.OnReplyFailed = [this] { ++Failures; };
    }
    bool ProbeRead() const { return Replies.size() == 1 && Replies.front() == TheProbe().Text; }

    QList<QByteArray> Replies;
    int Failures = 0;
};

// Read events; none may raise.
void Deliver(TServerKlient& klient, Owner& owner, const QList<QByteArray>& chunks) {
    owner.Replies.clear();
    for (const QByteArray& chunk : chunks) {
        klient.OnRead(chunk);
    }
}

void CheckRecovery(TServerKlient& klient, Owner& owner) {
    for (int probe = 0; probe < 3; ++probe) {
        Deliver(klient, owner, {TheProbe().Packet});
        if (owner.ProbeRead()) {
            return;
        }
    }
    FUZZ_CHECK(owner.ProbeRead());
}

void CheckResync(TServerKlient& klient, Owner& owner, QByteArray garbage) {
    garbage.replace('\xDE', '\xDF');
    const qsizetype half = garbage.size() / 2;
    Deliver(klient, owner, {garbage + TheProbe().Packet});
    FUZZ_CHECK(owner.ProbeRead());
    Deliver(klient, owner, {garbage.left(half), garbage.mid(half) + TheProbe().Packet});
    FUZZ_CHECK(owner.ProbeRead());
}

void CheckSequence(TServerKlient& klient, Owner& owner, uint8_t choice) {
    const QByteArray& zipped = TheProbe().Zipped;
    const QByteArray first = zipped.left(100), rest = zipped.mid(100);
    const QByteArray faulty[] = {Packet(2, 1, rest), Packet(2, 3, rest), Packet(3, 2, rest)};
    const int failures = owner.Failures;
    Deliver(klient, owner, {Packet(2, 1, first), faulty[choice % 3], Packet(2, 2, rest)});
    FUZZ_CHECK(owner.Replies.isEmpty() && owner.Failures == failures + 1);
    Deliver(klient, owner, {TheProbe().Packet});
    FUZZ_CHECK(owner.ProbeRead());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartApplication();
    TheProbe();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TServerKlient klient(QStringLiteral("127.0.0.1"), 0);
    Owner owner(klient);
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        if (length > 0) {
            Deliver(klient, owner, {fuzz::Bytes(data + at, length).toByteArray()});
        }
        at += length;
    }
    CheckRecovery(klient, owner);
    CheckResync(klient, owner, fuzz::Bytes(data, std::min<size_t>(size, 4096)).toByteArray());
    CheckSequence(klient, owner, size > 0 ? data[0] : 0);
    return 0;
}

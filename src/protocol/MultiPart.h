#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>

#include "platform/ByteBuffer.h"
#include "protocol/Packet.h"

// A reply travels compressed (one zlib stream) and cut into parts of at most
// MaxDataLength bytes; the client asks for each next part with "R" (with the reply
// window, protocol/Packet.h, for each next window).

// The largest replies today: a 100 000-vehicle directory is 8.7 MB as text, four days
// of one vehicle's track 421 KB compressed. A reply holds at most 64 MB as text and
// 16 MB compressed: room for that directory sent incompressible, and at the pace of
// one acknowledged part at a time a transfer that claims more is refused within seconds.
inline constexpr qsizetype MaxReplySize = qsizetype{64} << 20;
inline constexpr qsizetype DefaultMaxZippedReplySize = qsizetype{16} << 20;

// Why a transfer ended without a reply.
inline constexpr char16_t ReplyDamaged[] = u"Ответ сервера повреждён.";
inline constexpr char16_t ReplyTooLarge[] = u"Ответ сервера слишком велик.";

// The sender's side. The compressed reply cut into parts of partSize bytes (the last
// one shorter); an empty reply is no part.
QList<QByteArray> SplitReply(QByteArrayView zipped, qsizetype partSize);
// Part `index` (from 1) of the parts as a packet: the command, the count, the index,
// its length, ticks stamped now with the shared difference and the mark, and the given
// magic.
QByteArray ReplyPart(uint8_t command, const QList<QByteArray>& parts, int index,
                     uint16_t tickDifference, uint32_t magic = PacketMagic, uint16_t mark = 0);

// What a received part did to the transfer.
enum class TPartVerdict {
    Next,      // taken; the next part is to be asked for
    Complete,  // taken, and the last one: Joined holds the whole compressed reply
    Damaged,   // out of sequence, or a count below 1: the transfer ends
    TooLarge,  // the joined parts pass the limit, or its count never fits: the transfer ends
    Ignored,   // the rest of a failed transfer
};

// The receiver's side: joins the parts of a reply in sequence into a buffer. The first
// part has index 1, each next one the index after, all of them the first one's count;
// a part repeated, skipped or with another count ends the transfer as damaged, and the
// rest of it is ignored until a part with index 1 begins a new one.
class TReplyJoiner {
public:
    explicit TReplyJoiner(TByteBuffer& joined) : Joined(joined) {}

    TPartVerdict Add(const TPacketHeader& header, QByteArrayView data);
    // The count of the transfer under way (or last begun).
    int32_t PartCount() const { return TransferParts; }
    bool Open() const { return NextPart != 0; }
    // No transfer is open; what comes next is read afresh.
    void Reset();
    // The open transfer ends, as complete: nothing more belongs to it.
    void Close() { NextPart = 0; }
    // The transfer failed after its parts were joined (its data would not decompress):
    // the buffer is emptied and the rest of it ignored.
    void Fail();

    // The joined parts of a reply at most. A transfer that claims more parts than this
    // (each carries a byte at least) is refused at its first part.
    qsizetype MaxZippedSize = DefaultMaxZippedReplySize;

private:
    TPartVerdict Begin(const TPacketHeader& header);
    TPartVerdict Failed(TPartVerdict verdict);
    bool InSequence(const TPacketHeader& header) const;

    TByteBuffer& Joined;
    int32_t TransferParts = 0;  // the part count of the open transfer
    int32_t NextPart = 0;       // the index the open transfer needs next; 0 for none
    bool Discarding = false;    // the rest of a failed transfer is ignored
};

/*
 * Cuts a compressed reply into packets and joins received ones again. SplitReply makes the slices
 * and ReplyPart puts a header on one; Add checks each header against the open transfer before it
 * appends the data. After a failure Discarding makes Add ignore parts until one with index 1
 * arrives or Reset is called.
 */
#include "protocol/MultiPart.h"

QList<QByteArray> SplitReply(QByteArrayView zipped, qsizetype partSize) {
    QList<QByteArray> parts;
    // partSize must be above 0, or the loop would not advance.
    for (qsizetype at = 0; at < zipped.size(); at += partSize) {
        parts.append(zipped.sliced(at, std::min(partSize, zipped.size() - at)).toByteArray());
    }
    return parts;
}

QByteArray ReplyPart(uint8_t command, const QList<QByteArray>& parts, int index,
                     uint16_t tickDifference, uint32_t magic, uint16_t mark) {
    TPacketHeader header = StampedHeader(command, tickDifference);
    SetMark(header, mark, tickDifference);
    header.Magic = magic;
    header.PartCount = int32_t(parts.size());
    header.PartIndex = index;
    header.DataLength = int32_t(parts[index - 1].size());
    return PacketBytes(header, parts[index - 1]);
}

TPartVerdict TReplyJoiner::Add(const TPacketHeader& header, QByteArrayView data) {
    // Index 1 begins a transfer only while none is open; within an open one it counts as a repeat
    // and fails.
    if (NextPart == 0 && header.PartIndex == 1) {
        if (const TPartVerdict begun = Begin(header); begun != TPartVerdict::Next) {
            return begun;
        }
    } else if (!InSequence(header)) {
        return Discarding ? TPartVerdict::Ignored : Failed(TPartVerdict::Damaged);
    }
    // The limit is tested on the header's length before the write, so data must hold exactly that
    // many bytes.
    if (Joined.Size() + header.DataLength > MaxZippedSize) {
        return Failed(TPartVerdict::TooLarge);
    }
    Joined.Write(data);
    if (header.PartIndex < TransferParts) {
        ++NextPart;
        return TPartVerdict::Next;
    }
    NextPart = 0;
    return TPartVerdict::Complete;
}

// Every part carries a byte at least, so a count beyond the size limit can never fit.
TPartVerdict TReplyJoiner::Begin(const TPacketHeader& header) {
    Discarding = false;
    if (header.PartCount < 1) {
        return Failed(TPartVerdict::Damaged);
    }
    if (header.PartCount > MaxZippedSize) {
        return Failed(TPartVerdict::TooLarge);
    }
    Joined.Clear();
    TransferParts = header.PartCount;
    NextPart = 1;
    return TPartVerdict::Next;
}

bool TReplyJoiner::InSequence(const TPacketHeader& header) const {
    return NextPart != 0 && header.PartIndex == NextPart && header.PartCount == TransferParts;
}

TPartVerdict TReplyJoiner::Failed(TPartVerdict verdict) {
    Fail();
    return verdict;
}

void TReplyJoiner::Reset() {
    NextPart = 0;
    Discarding = false;
}

void TReplyJoiner::Fail() {
    NextPart = 0;
    Discarding = true;
    Joined.Clear();
}

#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

// Rewrites the end of a file in place, safe against a kill or a crash midway: the
// old bytes from the first changed one on go first to an undo record beside the
// file ("….undo"), synced; the file is then rewritten from there and synced, and
// the record removed. A record found later (the rewrite was cut off) puts the old
// end back; a record that was itself cut off, which its check shows, is dropped,
// the file not yet having been touched. Failures raise with the file's name and
// the system's text, the old end put back.
namespace TraceUndo {

QString FileOf(const QString& file);

// The file's bytes from `from` on, `old` until now, become `bytes`. `before` are the
// bytes just before `from` (a few dozen, or fewer near the start): a record is played
// back only on the file that still holds them there, not on one put in its place
// since. False, with nothing written, when the folder takes no undo record (the
// caller then replaces the file whole).
bool Rewrite(const QString& file, int64_t from, QByteArrayView before, QByteArrayView old,
             QByteArrayView bytes);

// Adds `bytes` after the file's first `end` bytes, its whole length until now, with no
// record: no old byte is touched, and an append cut off midway leaves a last line
// without its break, which the cache's index recognises (TraceIndex). A failure cuts
// the file back to `end` and raises.
void Append(const QString& file, int64_t end, QByteArrayView bytes);

// Finishes what a cut-off rewrite left: the old end put back, the record removed.
void RollBack(const QString& file);

}  // namespace TraceUndo

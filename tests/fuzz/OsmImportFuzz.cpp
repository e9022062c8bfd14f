/*
 * Writes the fuzz input to a sandbox file, imports it, and checks the resulting map with the
 * loader's own record sorting and header reading.
 */
#include "OsmImportFuzz.h"

#include <QFile>

#include "Fuzz.h"
#include "OsmImport.h"
#include "map/KartFormat.h"
#include "platform/ByteBuffer.h"
#include "support/Sandbox.h"

void FuzzOsmImport(const uint8_t* data, size_t size, const char* fileName) {
    fuzz::StartApplication();
    OsmImportOptions options;
    options.Input = fuzz::TheSandbox().FilePath(QString::fromUtf8(fileName));
    {
        // The inner scope closes the file, flushing buffered bytes to disk before the importer
        // opens it by path.
        QFile file(options.Input);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    // Only OsmImportError counts as a refusal; the error SortKartRecords raises escapes and ends
    // the run.
    try {
        const OsmImport import = ImportOsm(options);
        FUZZ_CHECK(import.Summary.Figures + import.Summary.Labels > 0);
        TByteBuffer large, small, labels;
        SortKartRecords(import.Map.Bytes(), large, small, labels);  // raises on a damaged record
        // No record byte may be lost or doubled between the three layers.
        FUZZ_CHECK(large.Size() + small.Size() + labels.Size() ==
                   import.Map.Bytes().size() - KartFileHeaderSize);
        FUZZ_CHECK(ReadKartFileInfo(import.Map.Bytes()).Reference == import.Summary.Reference);
    } catch (const OsmImportError&) {
        // refused with a message: what a file that cannot be imported gets
    }
}

// Makes a Korvenet map of OpenStreetMap data:
//   korvenet-import [--bbox MINLON,MINLAT,MAXLON,MAXLAT] [--paths]
//                   [--node-index auto|memory|disk] INPUT OUTPUT
// INPUT is .osm, .osm.bz2 or .osm.pbf; OUTPUT is written whole or not at all. The disk
// index lives in TMPDIR (/tmp when unset).

#include <QCommandLineParser>
#include <QCoreApplication>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "OsmImport.h"

namespace {
[[noreturn]] void Fail(const QString& message) {
    std::fprintf(stderr, "korvenet-import: %s\n", qPrintable(message));
    std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    // libosmium's threads decode the blocks and this one frees them: with an arena a
    // thread, each would keep what was freed of it, a tenth more at the peak.
    mallopt(M_ARENA_MAX, 2);
    // libosmium's reader lets up to 20 blocks wait decoded, and as many read, for the thread
    // that takes them: a small town's whole file. Ways are read on the pool as well, so the
    // decoders need not run far ahead: the shortest queues cost no time on a country either.
    setenv("OSMIUM_MAX_OSMDATA_QUEUE_SIZE", "2", 0);
    setenv("OSMIUM_MAX_INPUT_QUEUE_SIZE", "2", 0);
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes a Korvenet map of OpenStreetMap data (.osm, .osm.bz2, .osm.pbf)."));
    parser.addHelpOption();
    const QCommandLineOption bbox(
        QStringLiteral("bbox"),
        QStringLiteral("Only what reaches into this box, in degrees: minlon,minlat,maxlon,maxlat."),
        QStringLiteral("BOX"));
    const QCommandLineOption paths(QStringLiteral("paths"),
                                   QStringLiteral("Draw footpaths, cycleways and steps too."));
    const QCommandLineOption nodeIndex(
        QStringLiteral("node-index"),
        QStringLiteral("Where node locations are kept: memory, disk (a file in TMPDIR, for "
                       "extracts larger than memory) or auto (disk when memory would not do)."),
        QStringLiteral("WHERE"), QStringLiteral("auto"));
    parser.addOptions({bbox, paths, nodeIndex});
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("OpenStreetMap data."));
    parser.addPositionalArgument(QStringLiteral("output"),
                                 QStringLiteral("The map file to write."));
    parser.process(application);
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2) {
        parser.showHelp(2);
    }

    OsmImportOptions options;
    options.Input = files[0];
    options.Paths = parser.isSet(paths);
    options.Progress = isatty(STDERR_FILENO) != 0;
    const QString index = parser.value(nodeIndex);
    if (index == QLatin1String("memory")) {
        options.Index = OsmNodeIndex::Memory;
    } else if (index == QLatin1String("disk")) {
        options.Index = OsmNodeIndex::Disk;
    } else if (index != QLatin1String("auto")) {
        Fail(QStringLiteral("--node-index takes auto, memory or disk"));
    }
    options.IndexFolder = qEnvironmentVariable("TMPDIR");
    if (parser.isSet(bbox)) {
        options.Box = ParseOsmBox(parser.value(bbox));
        if (!options.Box) {
            Fail(
                QStringLiteral("--bbox takes minlon,minlat,maxlon,maxlat with min below max, "
                               "for example 44.45,48.68,44.60,48.78"));
        }
    }
    try {
        const OsmImport import = ImportOsm(options);
        if (!import.Map.Save(files[1])) {
            Fail(QStringLiteral("cannot write %1").arg(files[1]));
        }
        std::printf("%s: %s", qPrintable(files[1]), qPrintable(import.Summary.Text()));
    } catch (const OsmImportError& error) {
        Fail(QString::fromUtf8(error.what()));
    }
    return 0;
}

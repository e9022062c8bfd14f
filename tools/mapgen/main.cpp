// Writes map files:
//   korvenet-mapgen [--seed S] OUTPUT                        the demo city
//   korvenet-mapgen [--seed S] --figures N --labels M OUTPUT random figures and labels

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "Maps.h"

// Reads the options, builds one map in memory and saves it to the single output path. The exit
// code is 0 once the map is saved, 1 if it cannot be written and 2 if the number of paths is not
// one.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes Korvenet map files."));
    parser.addHelpOption();
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the generator."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption figures(QStringLiteral("figures"), QStringLiteral("Random figures."),
                                     QStringLiteral("N"));
    const QCommandLineOption labels(QStringLiteral("labels"), QStringLiteral("Random labels."),
                                    QStringLiteral("M"));
    parser.addOptions({seed, figures, labels});
    parser.addPositionalArgument(QStringLiteral("output"),
                                 QStringLiteral("The map file to write."));
    parser.process(application);
    // showHelp ends the process, so the code below can count on exactly one path.
    if (parser.positionalArguments().size() != 1) {
        parser.showHelp(2);
    }
    const auto seedValue = parser.value(seed).toUInt();
    // Either option alone selects the random map, and the one left out reads as 0: --figures 500
    // gives 500 figures and no labels. Text that is not a number also becomes 0.
    const MapWriter map =
        parser.isSet(figures) || parser.isSet(labels)
            ? SizedMap(parser.value(figures).toInt(), parser.value(labels).toInt(), seedValue)
            : DemoCity(seedValue);
    const QString output = parser.positionalArguments().constFirst();
    if (!map.Save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %d figures, %d labels\n", qPrintable(output), map.Figures(), map.Labels());
    return 0;
}

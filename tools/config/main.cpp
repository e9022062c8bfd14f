// Writes a settings file for Korvenet, the password into the user's secret store:
//   korvenet-config --folder DIR --server ADDRESS --port PORT --login LOGIN
//                   [--password-stdin] [--centre X,Y] [--scale S]
// The view starts at the centre and scale given (default: the map's origin at
// 0.02 pixels per map unit); the fleet panel at the window's top left.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

#include "app/uConfigClass.h"
#include "gui/Messages.h"
#include "platform/Convert.h"

namespace {

// Gives the line without its line end, or an empty string when standard input is already at its
// end. Taken this way, the password does not appear among the process's arguments.
QString ReadPassword() {
    QTextStream in(stdin);
    return in.readLine();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Set before the settings class is used, so that messages sent through the sink go to standard
    // error. The bytes qPrintable points to last until the call to fprintf is over.
    SetMessageSink([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes Korvenet's settings file."));
    parser.addHelpOption();
    const QCommandLineOption folder(
        QStringLiteral("folder"), QStringLiteral("Folder of the program."), QStringLiteral("DIR"));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Server address."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Server port."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Login."),
                                   QStringLiteral("LOGIN"));
    // With no value name this is a plain switch, so the password itself is never given as an
    // option's value.
    const QCommandLineOption password(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the password from the first line of standard input."));
    // The default is text as well and takes the same path as a given value: "0,0" is split at the
    // comma below.
    const QCommandLineOption centre(QStringLiteral("centre"),
                                    QStringLiteral("View centre in map units."),
                                    QStringLiteral("X,Y"), QStringLiteral("0,0"));
    const QCommandLineOption scale(QStringLiteral("scale"), QStringLiteral("Pixels per map unit."),
                                   QStringLiteral("S"), QStringLiteral("0.02"));
    parser.addOptions({folder, server, port, login, password, centre, scale});
    parser.process(application);
    // The parser has no required options of its own, so they are checked here. showHelp ends the
    // process with status 2 and does not return.
    if (!parser.isSet(folder) || !parser.isSet(server) || !parser.isSet(port) ||
        !parser.isSet(login)) {
        parser.showHelp(2);
    }

    try {
        // A relative folder is resolved against the current directory: conf, given in /home,
        // becomes /home/conf/.
        TConfigClass config(QDir(parser.value(folder)).absolutePath() + u'/');
        const QStringList xy = parser.value(centre).split(u',');
        // Exactly two parts are needed before xy[0] and xy[1] are read; 1,2,3 gives three and ends
        // in the help.
        if (xy.size() != 2) {
            parser.showHelp(2);
        }
        config.Rec.CenterX = StrToInt(xy[0]);
        config.Rec.CenterY = StrToInt(xy[1]);
        config.Rec.Scale = parser.value(scale).toFloat();
        config.Rec.Server = ShortString<16>::FromText(parser.value(server));
        config.Rec.Port = StrToInt(parser.value(port));
        config.Rec.Login = ShortString<16>::FromText(parser.value(login));
        // Without the switch standard input is not read, and the password stays as the constructor
        // left it.
        if (parser.isSet(password)) {
            config.Rec.Password = ShortString<16>::FromText(ReadPassword());
        }
        if (!config.Save()) {
            std::fprintf(stderr, "not enough free space to write the settings\n");
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

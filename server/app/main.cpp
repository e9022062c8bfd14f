// korvenetd: the tracking server. Phones and vehicle computers report to it, the
// dispatchers' clients read from it; `korvenetd admin ...` manages its fleets,
// devices and accounts.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "admin/Admin.h"
#include "app/Server.h"
#include "app/ServerConfig.h"
#include "store/Store.h"

namespace {

const char Usage[] =
    "usage: korvenetd [--config FILE] [--database sqlite:PATH] [--http HOST:PORT]\n"
    "                 [--nmea HOST:PORT] [--dispatch HOST:PORT] [--retention-days N]\n"
    "                 [--max-connections N] [--log-level error|warning|info|debug]\n"
    "                 [--tick-difference N] [--reply-window N] [--reuse-port true|false]\n"
    "                 [--client-timeout SECONDS] [--tls-certificate FILE --tls-key FILE]\n"
    "                 [--http-tls-certificate FILE --http-tls-key FILE]\n"
    "                 [--nmea-tls-certificate FILE --nmea-tls-key FILE]\n"
    "                 [--dispatch-tls-certificate FILE --dispatch-tls-key FILE]\n"
    "       korvenetd admin [--config FILE | --database URL] COMMAND\n"
    "\n"
    "The config file's [server] section takes the long option names as keys; options\n"
    "given override it. Defaults: database sqlite:korvenet.db, phones on\n"
    "127.0.0.1:5055, NMEA on 127.0.0.1:5005, dispatchers on 127.0.0.1:47001; a\n"
    "client slower than 30 seconds (--client-timeout) is cut. A certificate and key\n"
    "(PEM) put all three ports on TLS; the http-, nmea- and dispatch- ones are a\n"
    "single port's.\n"
    "SIGTERM or SIGINT ends the server.\n"
    "\n"
    "Admin commands:\n";

// Options are parsed before the store is opened, so a bad option fails without touching the
// database. Any standard exception from parsing, opening or the command becomes one line on
// standard error and exit status 1.
int Admin(const std::vector<std::string>& args) {
    try {
        std::vector<std::string> command;
        // The words from the first non-option on land in the command list, in their order.
        const ServerConfig config = ParseOptions(args, true, command);
        const auto store = OpenStore(config.Database);
        RunAdminCommand(*store, command, {config.Http.Text(), &std::cin}, std::cout);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "korvenetd admin: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace

// Exit status is 0 after help, a finished admin command or an orderly server stop, 1 after an
// exception, and 2 for a stray word on the server's command line.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first word; further on, "--help" is parsed as an option that
    // takes a value.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << Usage << AdminUsage;
        return 0;
    }
    // "admin" must also come first. After an option, as in "--config FILE admin", it is left over
    // as a plain word and refused below with status 2.
    if (!args.empty() && args[0] == "admin") {
        return Admin(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    try {
        std::vector<std::string> rest;
        const ServerConfig config = ParseOptions(args, false, rest);
        if (!rest.empty()) {
            std::cerr << "korvenetd: unexpected " << rest[0] << "; see korvenetd --help\n";
            return 2;
        }
        // Blocks for the server's whole run, so the return below is reached only once it has
        // stopped.
        RunServer(config);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "korvenetd: " << error.what() << '\n';
        return 1;
    }
}

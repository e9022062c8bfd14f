/*
 * Carries out administration commands on the store. RunAdminCommand handles backup directly; for
 * the rest it sorts the words after noun and verb into positional ones and options and passes them
 * to the noun's function. There each verb first checks the number of words and the options, then
 * the values it needs, and calls the store last. A refusal leaves as an exception, so nothing
 * after it runs.
 */
#include "admin/Admin.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "accounts/Passwords.h"
#include "admin/TextRules.h"

const char AdminUsage[] =
    "  fleet add NAME | fleet list | fleet remove NAME\n"
    "  device add NUMBER --fleet NAME [--name TEXT] [--token TOKEN] [--speed-unit knots|mps]\n"
    "  device list [--fleet NAME] | device show NUMBER | device remove NUMBER\n"
    "  account add LOGIN --fleet NAME [--fleet NAME...] (--password-stdin | --password-file FILE)\n"
    "  account password LOGIN (--password-stdin | --password-file FILE)\n"
    "  account list | account remove LOGIN\n"
    "  backup FILE (a copy of the SQLite database, taken while the server runs)\n";

namespace {

// Must stay within the 20 to 64 characters that TextRules::Token accepts, since generated tokens
// are checked too.
constexpr size_t TokenLength = 24;

// A command's words: the positional ones and the options with their values.
struct Words {
    std::vector<std::string> Positional;
    // A multimap because `account add` may repeat --fleet; values under one option keep the order
    // in which they were given.
    std::multimap<std::string, std::string> Options;

    // A flag stores an empty value; another word starting with "--" takes the next word as its
    // value, even one that itself starts with "--". So "V1 --fleet bench" gives the positional V1
    // and the option --fleet with "bench". Unknown options are accepted here, since only the verb
    // knows which it allows; Expect refuses them.
    Words(const std::vector<std::string>& command, const std::vector<std::string>& flags) {
        for (size_t i = 0; i < command.size(); ++i) {
            const std::string& word = command[i];
            if (word.rfind("--", 0) != 0) {
                Positional.push_back(word);
            } else if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
                Options.emplace(word, "");
            } else if (i + 1 < command.size()) {
                // The step past the value keeps it from being read again as a positional word.
                Options.emplace(word, command[++i]);
            } else {
                throw AdminError(word + " needs a value");
            }
        }
    }
    // For options that make sense once: none when absent, and a repeat is refused rather than one
    // value being picked silently.
    std::optional<std::string> One(const std::string& option) const {
        if (Options.count(option) > 1) {
            throw AdminError(option + " is given twice");
        }
        const auto found = Options.find(option);
        return found == Options.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<std::string> All(const std::string& option) const {
        std::vector<std::string> values;
        for (auto [at, end] = Options.equal_range(option); at != end; ++at) {
            values.push_back(at->second);
        }
        return values;
    }
    // Each verb calls this before it uses Positional, so the indexes it reads exist. It only
    // refuses surplus options; that a needed one is present is for the verb to check.
    void Expect(size_t positional, const std::vector<std::string>& allowed) const {
        if (Positional.size() != positional) {
            throw AdminError("wrong number of arguments; see korvenetd --help");
        }
        for (const auto& [option, value] : Options) {
            if (std::find(allowed.begin(), allowed.end(), option) == allowed.end()) {
                throw AdminError("unknown option " + option + " here");
            }
        }
    }
};

// Turns the reason a TextRules check gives into an AdminError; no reason means the text passed.
void Require(const std::optional<std::string>& reason) {
    if (reason) {
        throw AdminError(*reason);
    }
}

// From standard input or a file: one trailing line end dropped, checked, converted to
// Windows-1251 (the bytes the client sends) and hashed.
std::string PasswordHash(const Words& words, const AdminContext& context) {
    const bool fromInput = words.Options.count("--password-stdin") > 0;
    const auto file = words.One("--password-file");
    // Equal means both or neither was given, so exactly one source remains below.
    if (fromInput == file.has_value()) {
        throw AdminError("give one of --password-stdin and --password-file FILE");
    }
    std::string password;
    if (fromInput) {
        password.assign(std::istreambuf_iterator<char>(*context.Input), {});
    } else {
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            throw AdminError("cannot read the password file " + *file);
        }
        password.assign(std::istreambuf_iterator<char>(in), {});
    }
    // "\r\n" is tested first because it also ends in "\n", and the other branch would leave the
    // "\r". Only one line end goes: "abc\n\n" keeps a break and is refused below.
    if (password.ends_with("\r\n")) {
        password.resize(password.size() - 2);
    } else if (password.ends_with('\n')) {
        password.pop_back();
    }
    // Must come before the conversion at the end: it refuses any text that ToCp1251 has no value
    // for, so the dereference there always has one.
    Require(TextRules::Password(password));
    // TextRules::Password checks encoding and length but lets line breaks through.
    if (password.find_first_of("\r\n") != std::string::npos) {
        throw AdminError("the password has a line break");
    }
    return HashPassword(*TextRules::ToCp1251(password));
}

// Reads the fleet list anew on each call. An id that is not in it shows as "?", so a listing goes
// on instead of failing.
std::string FleetName(Store& store, int64_t id) {
    for (const FleetRow& fleet : store.Fleets()) {
        if (fleet.Id == id) {
            return fleet.Name;
        }
    }
    return "?";
}

void Fleet(Store& store, const std::string& verb, const Words& words, std::ostream& out) {
    if (verb == "add") {
        words.Expect(1, {});
        // `false` refuses an empty fleet name; the other commands refer to a fleet by this name.
        Require(TextRules::Name(words.Positional[0], false));
        store.AddFleet(words.Positional[0]);
    } else if (verb == "list") {
        words.Expect(0, {});
        for (const FleetRow& fleet : store.Fleets()) {
            out << fleet.Name << '\n';
        }
    } else if (verb == "remove") {
        words.Expect(1, {});
        store.RemoveFleet(words.Positional[0]);
    } else {
        throw AdminError("fleet takes add, list or remove");
    }
}

// One token serves both ways of reporting: as the id in the phone URL and as the ID on the first
// NMEA line.
void ShowDevice(Store& store, const DeviceRow& device, const AdminContext& context,
                std::ostream& out) {
    out << "number " << device.Number << "\nname " << device.Name << "\nfleet "
        << FleetName(store, device.Fleet) << "\nspeed unit "
        << (device.SpeedUnit == Report::SpeedUnit::MetresPerSecond ? "mps" : "knots") << "\ntoken "
        << device.Token << "\nphone URL http://" << context.PhoneAddress << "/?id=" << device.Token
        << "\nNMEA first line ID " << device.Token << '\n';
}

void Device(Store& store, const std::string& verb, const Words& words, const AdminContext& context,
            std::ostream& out) {
    if (verb == "add") {
        words.Expect(1, {"--fleet", "--name", "--token", "--speed-unit"});
        // The row's Fleet stays unset here; the fleet goes to AddDevice by name.
        DeviceRow device;
        device.Number = words.Positional[0];
        device.Name = words.One("--name").value_or("");
        const auto fleet = words.One("--fleet");
        if (!fleet) {
            throw AdminError("device add needs --fleet NAME");
        }
        Require(TextRules::Number(device.Number));
        Require(TextRules::Name(device.Name, true));
        // value_or evaluates its argument even when --token is given, so a random token is then
        // drawn and dropped. Given or generated, the token goes through the same check.
        device.Token = words.One("--token").value_or(RandomToken(TokenLength));
        Require(TextRules::Token(device.Token));
        const std::string unit = words.One("--speed-unit").value_or("knots");
        if (unit != "knots" && unit != "mps") {
            throw AdminError("--speed-unit is knots or mps");
        }
        device.SpeedUnit =
            unit == "mps" ? Report::SpeedUnit::MetresPerSecond : Report::SpeedUnit::Knots;
        store.AddDevice(device, *fleet);
        // Printed even when generated, so the caller can set up the device without a second
        // command.
        out << device.Token << '\n';
    } else if (verb == "list") {
        words.Expect(0, {"--fleet"});
        // Stays empty without --fleet. A name that matches no fleet is refused below, since
        // passing the empty id on would look as if no fleet had been asked for.
        std::optional<int64_t> fleetId;
        if (const auto fleet = words.One("--fleet")) {
            for (const FleetRow& row : store.Fleets()) {
                if (row.Name == *fleet) {
                    fleetId = row.Id;
                }
            }
            if (!fleetId) {
                throw AdminError("no fleet " + *fleet);
            }
        }
        for (const DeviceRow& device : store.Devices(fleetId)) {
            // Tabs can separate the fields because TextRules refuses control characters in numbers
            // and names.
            out << device.Number << '\t' << FleetName(store, device.Fleet) << '\t' << device.Name
                << '\n';
        }
    } else if (verb == "show") {
        words.Expect(1, {});
        const auto device = store.DeviceByNumber(words.Positional[0]);
        if (!device) {
            throw AdminError("no device " + words.Positional[0]);
        }
        ShowDevice(store, *device, context, out);
    } else if (verb == "remove") {
        words.Expect(1, {});
        store.RemoveDevice(words.Positional[0]);
    } else {
        throw AdminError("device takes add, list, show or remove");
    }
}

void Account(Store& store, const std::string& verb, const Words& words, const AdminContext& context,
             std::ostream& out) {
    if (verb == "add") {
        words.Expect(1, {"--fleet", "--password-stdin", "--password-file"});
        Require(TextRules::Login(words.Positional[0]));
        const auto fleets = words.All("--fleet");
        if (fleets.empty()) {
            throw AdminError("account add needs --fleet NAME");
        }
        // The login and the presence of a fleet are checked first, so a command refused for these
        // neither reads a password nor spends the time and memory of a hash.
        store.AddAccount(words.Positional[0], PasswordHash(words, context), fleets);
    } else if (verb == "password") {
        words.Expect(1, {"--password-stdin", "--password-file"});
        store.SetPassword(words.Positional[0], PasswordHash(words, context));
    } else if (verb == "list") {
        words.Expect(0, {});
        for (const AccountRow& account : store.Accounts()) {
            out << account.Login << '\t';
            for (size_t i = 0; i < account.Fleets.size(); ++i) {
                // The comma goes before each name but the first: two fleets give "a,b", none an
                // empty field.
                out << (i ? "," : "") << FleetName(store, account.Fleets[i]);
            }
            out << '\n';
        }
    } else if (verb == "remove") {
        words.Expect(1, {});
        store.RemoveAccount(words.Positional[0]);
    } else {
        throw AdminError("account takes add, password, list or remove");
    }
}

}  // namespace

void RunAdminCommand(Store& store, const std::vector<std::string>& command,
                     const AdminContext& context, std::ostream& out) {
    // Handled before the checks below because backup has no verb, and its FILE is taken as it
    // stands, even if it starts with "--".
    if (!command.empty() && command[0] == "backup") {
        if (command.size() != 2) {
            throw AdminError("backup takes one FILE");
        }
        store.Backup(command[1]);
        return;
    }
    // Guarantees the noun, the verb and a valid begin() + 2; with just two words that range is
    // empty.
    if (command.size() < 2) {
        throw AdminError("admin needs a command; see korvenetd --help");
    }
    const Words words(std::vector<std::string>(command.begin() + 2, command.end()),
                      {"--password-stdin"});
    const std::string& noun = command[0];
    if (noun == "fleet") {
        Fleet(store, command[1], words, out);
    } else if (noun == "device") {
        Device(store, command[1], words, context, out);
    } else if (noun == "account") {
        Account(store, command[1], words, context, out);
    } else {
        throw AdminError("unknown command " + noun + "; see korvenetd --help");
    }
}

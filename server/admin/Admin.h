#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/Store.h"

// A command that cannot be done: its message is the one-line reason printed.
class AdminError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AdminContext {
    std::string PhoneAddress;  // HOST:PORT of the phones' port, for the URL shown
    std::istream* Input;       // --password-stdin reads here
};

// Runs one administration command (`fleet add NAME`, `device list`, ...) on the store,
// writing what it shows to `out`. Throws AdminError, StoreRefusal or
// std::runtime_error with the reason when it fails.
void RunAdminCommand(Store& store, const std::vector<std::string>& command,
                     const AdminContext& context, std::ostream& out);

// The commands and their arguments, for --help.
extern const char AdminUsage[];

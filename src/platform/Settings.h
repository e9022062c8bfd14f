#pragma once

#include <QString>

// The settings values of the running program, shared by everything that reads them.
// They start empty (hours offset 0), come from the settings file at start-up, are
// edited in the options dialog and go back into the file at exit.
extern QString ServerAddress;  // IPv4 address in dotted decimal form
extern QString ServerPort;     // decimal port, as the user typed it
extern QString UserLogin;
extern QString UserPassword;
extern int HoursOffset;  // whole hours added to server times, -12 … 12

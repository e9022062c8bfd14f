#pragma once

// The desktop's D-Bus session bus, which the secret store and the accessibility bridge
// use. Where a session has none, every library that asks for it would start one of
// its own (D-Bus autolaunch), with helper processes that outlive the program.

// Whether the session has a bus: its address is set, or the user's runtime folder
// holds its socket.
bool SessionBusPresent();

// Where the session has no bus, no library of this process starts one: the address
// points at none. To be called before the application object is made.
void NoSessionBusOfOurOwn();

/*
 * Gives each setting declared in the header its one definition.
 */
#include "platform/Settings.h"

QString ServerAddress;
QString ServerPort;
QString UserLogin;
QString UserPassword;
int HoursOffset = 0;

#pragma once

#include "store/Sqlite.h"

// The schema's version is SQLite's user_version: each migration takes the database
// from its index to the next version in one transaction, so that a store made by any
// earlier release opens in this one. A database newer than this build is refused.
int SchemaVersion();
void MigrateSchema(SqliteDb& db);

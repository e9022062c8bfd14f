#pragma once

#include "store/Pg.h"

// Brings the database to this program's schema, one migration a transaction, under an
// advisory lock so that servers started together migrate once. Throws PgError, also
// for a database of a newer release.
void MigratePgSchema(PgConnection& db);
int PgSchemaVersion();

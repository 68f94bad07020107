#pragma once

class Connessione;
class QString;

// The database's tables and indexes, every module's, and the steps that bring a file of an earlier version up to
// this one. The version is PRAGMA user_version.
namespace modDataBase {

// The whole schema of a new database, in the caller's transaction.
void CreaSchema(Connessione& connessione);

// Brings an older database up to the current schema in one transaction, keeping every row, gives
// back, empty, a record table dropped by hand, and builds the address index a cut-short import left out; a database of
// a newer version is refused (10102) and left as it is. The start-up's last step.
void AggiornaSchema(const QString& percorso);

// The address index, dropped for a bulk load into an empty list and built again at its end (the
// start-up builds it when a kill cut that short).
void TogliIndiceEmail(Connessione& connessione);
void CreaIndiceEmail(Connessione& connessione);

} // namespace modDataBase

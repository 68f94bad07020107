#pragma once

#include <QString>

class Interazione;

// The operation log invio.txt in the data folder (UTF-8, CR LF breaks) and the address check.
class ModLog
{
public:
    explicit ModLog(QString cartellaDati) : m_cartella(std::move(cartellaDati)) {}

    // Full path of invio.txt.
    QString FileLog() const;
    // Deletes the log; failures are ignored.
    void CancellaLog() const;
    // Appends one entry: the text with every ";" turned into CR LF, then CR LF. Never fails: an
    // entry that cannot be written is dropped.
    void AggiungiLog(const QString& testo) const;
    // Opens the log with the program associated with text files; nothing is shown on failure.
    void VisualizzaLog(Interazione& interazione) const;

private:
    QString m_cartella;
};

// The shape of an address: something after the first "@", a "." in that remainder and something
// after that ".". Nothing is required before the "@" and no character is refused as such.
enum class FormaIndirizzo { Valida, Vuota, SenzaChiocciola, DominioVuoto, DominioSenzaPunto, NienteDopoPunto };
FormaIndirizzo VerificaForma(const QString& indirizzo);

// Removes every blank (code 32) from the address, in place, then checks its shape: something after
// the first "@", a "." in that remainder and something after that ".".
bool EmailValida(QString& indirizzo);

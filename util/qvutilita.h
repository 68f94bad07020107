#pragma once

#include <QString>

class Errore;
class Interazione;

// The maker's general-purpose helpers this program calls. Stateless: create one where needed,
// call a member, drop it. Opening files and addresses, and every box shown, go through the
// modal-interaction interface.
class qvUtilita
{
public:
    explicit qvUtilita(Interazione& interazione) : m_interazione(interazione) {}

    // Opens a file, folder or web address with its associated program. On failure shows
    // "<file>: file non trovato!", ": nessun programma associato a questo tipo di file!" or
    // ": accesso negato!" under "Errore". `muto` keeps a missing or unreadable file silent; that the
    // desktop has no program for it is always said, with the path, so that the user can open it by hand.
    // True when the desktop accepted it.
    bool EseguiEx(const QString& file, bool muto);
    // Opens a web or mailto address; when the desktop has no program for it, says so with the address.
    void GoWeb(const QString& indirizzoWeb);
    // The maker's home page.
    void Homepage();
    // A new e-mail to the maker, subject "Nembrola v1.0.4" with every blank as "%20".
    void email();
    // Reports an error: information icon, title "Errore" and the number with a sign position.
    void PrintErrore(const Errore& errore);
    // The identifier of the file system holding `radice` (the root by default) as signed 32-bit decimal
    // text, or empty text when it cannot be read.
    QString GetSerialHD(const QString& radice = QStringLiteral("/"));
    // Trims blanks and ends a non-empty path with "/"; the argument receives the same value.
    static QString AggiungiSepDir(QString& percorso);

private:
    // The error box of a failed opening.
    void riferisci(const QString& messaggio);

    Interazione& m_interazione;
};

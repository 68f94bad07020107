#pragma once

#include <QString>

#include <chrono>

// The desktop's secret store (the Secret Service of GNOME or KDE, through QtKeychain), used
// synchronously: each call waits for the store's answer, within a bounded time, while the event
// loop goes on without user input. One entry per settings file: service "Nembrola", key the
// settings file's absolute path, so that two settings files never share a password.
//
// There is no plain-text fallback here: when the store does not answer, the call says so and
// the caller decides where the password goes.
class Portachiavi
{
public:
    enum class Stato {
        Ok,              // done; for a read, the value is there
        Assente,         // the store answered: it holds no entry for this key
        NonRaggiungibile // no store, no answer in time, or the store refused
    };

    struct Esito
    {
        Stato stato = Stato::NonRaggiungibile;
        QString valore;    // the value read
        QString errore;    // why the store could not be used, in the program's words; never holds a password
        QString dettaglio; // the store's own words on it, for the log; never holds a password
    };

    // A locked store asks the user for its password: the wait leaves the time to type it.
    static constexpr std::chrono::milliseconds AttesaPredefinita{30000};

    explicit Portachiavi(QString chiave, std::chrono::milliseconds attesa = AttesaPredefinita);

    static QString servizio();
    const QString& chiave() const { return m_chiave; }

    Esito leggi() const;
    Esito scrivi(const QString& valore) const;
    // Removing an entry that is not there is a success.
    Esito cancella() const;

private:
    QString m_chiave;
    std::chrono::milliseconds m_attesa;
};

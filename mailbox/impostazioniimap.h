#pragma once

#include "mailbox/clientimap.h"
#include "mailbox/contestolista.h"
#include "settings/impostazioni.h"

#include <optional>

// The settings of the incoming mail, beside the mail server's in the same store (group "SETUP"): "IMAP" (the
// server's URL), "IMAPUSR", "IMAPPSW" (kept as the mail server's password: the desktop's secret store, else
// scrambled in the file), "IMAPCARTELLA" (the folder read, INBOX when missing), "IMAPARCHIVIO" (where
// processed mail goes, "Nembrola/Elaborati" when missing; empty: only marked as read), "IMAPDOPO" (how many
// minutes after each send of the window the folder is processed on its own; 0, the default, never) and
// "IMAPVERIFICA" (the name the incoming server signs its Authentication-Results with; empty: the server's host).
struct CampiImap
{
    ImpostazioniImap imap;
    QString serverAutenticazione;
    DovePassword conservazione = DovePassword::Nessuna; // where the loaded password was
    int minutiDopoInvio = 0;
};

namespace ChiaviImap {
inline const QString Server = QStringLiteral("IMAP");
inline const QString Utente = QStringLiteral("IMAPUSR");
inline const QString Password = QStringLiteral("IMAPPSW");
inline const QString Cartella = QStringLiteral("IMAPCARTELLA");
inline const QString Archivio = QStringLiteral("IMAPARCHIVIO");
inline const QString Verifica = QStringLiteral("IMAPVERIFICA");
// Every key of the incoming mail begins with it.
inline const QString Prefisso = QStringLiteral("IMAP");
} // namespace ChiaviImap

// The join requests by mail: the list's name in the confirmation (the sender address when empty), the
// confirmation's text with its placeholders (the Italian default when empty), and how many confirmations may go
// in an hour.
namespace ChiaviIscrizioni {
inline const QString Lista = QStringLiteral("IMAPLISTA");
inline const QString Testo = QStringLiteral("IMAPCONFERMA");
} // namespace ChiaviIscrizioni
inline constexpr ChiaveIntera ChiaveConfermeOrarie{
    QLatin1StringView("IMAPCONFERMEORA"), Iscrizioni::ConfermeOrarieMinime, Iscrizioni::ConfermeOrarieMassime, {}};

// At most a day after a send: bounces come within hours, and a longer wait would outlive most sessions.
inline constexpr ChiaveIntera ChiaveDopoInvio{QLatin1StringView("IMAPDOPO"), 0, 1440, QLatin1StringView("mai")};
// How many minutes after a send the folder is processed alone: 0 when never, or when no server is set. Reads no
// password.
int MinutiDopoInvio(const ArchivioImpostazioni& archivio);

// What the classification of the incoming mail needs of the settings: the list's address ("FROM") and the name
// of the incoming server's Authentication-Results ("IMAPVERIFICA", else the host of "IMAP"). Reads no password.
ContestoLista LeggiContestoLista(const ArchivioImpostazioni& archivio);

// Reads every key afresh. A secret store that does not answer throws nothing: the password is then empty,
// and `conservazione` says why.
CampiImap LeggiCampiImap(const ArchivioImpostazioni& archivio);
// Writes every key; returns the first error met, the later keys still written. `password`, when given, gets
// where the password went.
std::optional<Errore> SalvaCampiImap(ArchivioImpostazioni& archivio, const CampiImap& campi,
                                     SalvataggioPassword* password = nullptr);

/*
 * Translates between the settings store and the structures the incoming mail works with, cleaning
 * values and putting defaults in place of blank ones. MinutiDopoInvio and LeggiContestoLista read
 * just the keys they need, from the store as it stands. LeggiCampiImap and SalvaCampiImap are a
 * pair over the same keys, and a key added to one belongs in the other.
 */
#include "mailbox/impostazioniimap.h"

using namespace Qt::StringLiterals;

namespace {

// Shared by loading and saving, so that both look for the password in the same place.
const VocePassword PasswordImap{ChiaviImap::Password, u"IMAPPORTACHIAVI"_s, u"#imap"_s};

// A value spoiled by hand reads as never.
int leggiDopoInvio(const ArchivioImpostazioni& archivio)
{
    return LeggiNumero(ChiaveDopoInvio, archivio.leggi(ChiaveDopoInvio.chiave, QString())).value_or(0);
}

} // namespace

// Without a server the stored minutes are ignored, not erased: with 30 stored and a blank server
// this gives 0, while LeggiCampiImap still gives 30.
int MinutiDopoInvio(const ArchivioImpostazioni& archivio)
{
    if (TogliSpazi(archivio.leggi(ChiaviImap::Server, QString())).isEmpty())
        return 0;
    return leggiDopoInvio(archivio);
}

ContestoLista LeggiContestoLista(const ArchivioImpostazioni& archivio)
{
    ContestoLista lista;
    lista.indirizzo = LeggiMittente(archivio);
    lista.serverAutenticazione = TogliSpazi(archivio.leggi(ChiaviImap::Verifica, QString()));
    if (lista.serverAutenticazione.isEmpty()) {
        // If the server's setting cannot be parsed, the name stays empty.
        if (const std::optional<IndirizzoImap> server = LeggiServerImap(archivio.leggi(ChiaviImap::Server, QString())))
            lista.serverAutenticazione = server->host;
    }
    Iscrizioni::Regole& iscrizioni = lista.iscrizioni;
    iscrizioni.nomeLista = archivio.leggi(ChiaviIscrizioni::Lista, QString()).trimmed();
    // Relies on the address read above, so that step has to come first.
    if (iscrizioni.nomeLista.isEmpty())
        iscrizioni.nomeLista = lista.indirizzo;
    // A blank text leaves the model that Regole starts with. Any other is kept exactly as written,
    // with its outer spaces and line breaks.
    const QString testo = archivio.leggi(ChiaviIscrizioni::Testo, QString());
    if (!testo.trimmed().isEmpty())
        iscrizioni.modello = testo;
    // A value spoiled by hand reads as the default.
    iscrizioni.confermeOrarie =
        LeggiNumero(ChiaveConfermeOrarie, archivio.leggi(ChiaveConfermeOrarie.chiave, QString()))
            .value_or(Iscrizioni::ConfermeOrariePredefinite);
    return lista;
}

CampiImap LeggiCampiImap(const ArchivioImpostazioni& archivio)
{
    // Has to come before the first read, or the fields could hold values older than the store's.
    archivio.rileggi();
    CampiImap campi;
    ImpostazioniImap& imap = campi.imap;
    imap.server = TogliSpazi(archivio.leggi(ChiaviImap::Server, QString()));
    imap.utente = TogliSpazi(archivio.leggi(ChiaviImap::Utente, QString()));
    imap.cartella = archivio.leggi(ChiaviImap::Cartella, imap.cartella).trimmed();
    // The default given to the read covers a missing key, and this covers one stored blank. The
    // archive folder below has no such step, because there an empty value has a meaning of its
    // own.
    if (imap.cartella.isEmpty())
        imap.cartella = u"INBOX"_s;
    imap.destinazione = archivio.leggi(ChiaviImap::Archivio, imap.destinazione).trimmed();
    campi.serverAutenticazione = TogliSpazi(archivio.leggi(ChiaviImap::Verifica, QString()));
    campi.minutiDopoInvio = leggiDopoInvio(archivio);
    campi.conservazione =
        LeggiPassword(archivio, PasswordImap, imap.password, [](const QString& p) { return Codifica(TogliSpazi(p)); });
    return campi;
}

std::optional<Errore> SalvaCampiImap(ArchivioImpostazioni& archivio, const CampiImap& campi,
                                     SalvataggioPassword* password)
{
    std::optional<Errore> primo;
    const ImpostazioniImap& imap = campi.imap;
    // Pairs, not bindings: clang does not let a lambda capture a structured binding.
    for (const std::pair<QString, QString>& voce :
         {std::pair{ChiaviImap::Server, TogliSpazi(imap.server)},
          std::pair{ChiaviImap::Utente, TogliSpazi(imap.utente)},
          std::pair{ChiaviImap::Cartella, imap.cartella.trimmed()},
          std::pair{ChiaviImap::Archivio, imap.destinazione.trimmed()},
          std::pair{ChiaviImap::Verifica, TogliSpazi(campi.serverAutenticazione)},
          std::pair{QString(ChiaveDopoInvio.chiave), QString::number(campi.minutiDopoInvio)}}) {
        // Each write is a step of its own that shares primo, so one failure does not keep the next
        // keys from being written. A blank folder is stored empty and read back as INBOX.
        PassoSalvataggio(primo, [&] { archivio.scrivi(voce.first, voce.second); });
    }
    const SalvataggioPassword salvata =
        SalvaPassword(archivio, PasswordImap, imap.password, campi.conservazione, primo);
    if (password)
        *password = salvata;
    return primo;
}

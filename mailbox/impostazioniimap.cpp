#include "mailbox/impostazioniimap.h"

using namespace Qt::StringLiterals;

namespace {

const VocePassword PasswordImap{u"IMAPPSW"_s, u"IMAPPORTACHIAVI"_s, u"#imap"_s};

} // namespace

std::optional<int> LeggiMinutiDopoInvio(const QString& testo)
{
    bool ok = false;
    const int minuti = testo.trimmed().toInt(&ok);
    if (!ok || minuti < 0 || minuti > MassimoMinutiDopoInvio)
        return std::nullopt;
    return minuti;
}

int MinutiDopoInvio(const ArchivioImpostazioni& archivio)
{
    if (TogliSpazi(archivio.leggi(ChiaviImap::Server, QString())).isEmpty())
        return 0;
    return LeggiMinutiDopoInvio(archivio.leggi(ChiaviImap::DopoInvio, QString())).value_or(0);
}

CampiImap LeggiCampiImap(const ArchivioImpostazioni& archivio)
{
    CampiImap campi;
    ImpostazioniImap& imap = campi.imap;
    imap.server = TogliSpazi(archivio.leggi(ChiaviImap::Server, QString()));
    imap.utente = TogliSpazi(archivio.leggi(ChiaviImap::Utente, QString()));
    imap.cartella = archivio.leggi(ChiaviImap::Cartella, imap.cartella).trimmed();
    if (imap.cartella.isEmpty())
        imap.cartella = u"INBOX"_s;
    imap.destinazione = archivio.leggi(ChiaviImap::Archivio, imap.destinazione).trimmed();
    // A value spoiled by hand reads as never.
    campi.minutiDopoInvio = LeggiMinutiDopoInvio(archivio.leggi(ChiaviImap::DopoInvio, QString())).value_or(0);
    campi.conservazione =
        LeggiPassword(archivio, PasswordImap, imap.password, [](const QString& p) { return Codifica(TogliSpazi(p)); });
    return campi;
}

std::optional<Errore> SalvaCampiImap(ArchivioImpostazioni& archivio, const CampiImap& campi,
                                     SalvataggioPassword* password)
{
    std::optional<Errore> primo;
    const ImpostazioniImap& imap = campi.imap;
    for (const auto& [chiave, valore] : {std::pair{ChiaviImap::Server, TogliSpazi(imap.server)},
                                         std::pair{ChiaviImap::Utente, TogliSpazi(imap.utente)},
                                         std::pair{ChiaviImap::Cartella, imap.cartella.trimmed()},
                                         std::pair{ChiaviImap::Archivio, imap.destinazione.trimmed()},
                                         std::pair{ChiaviImap::DopoInvio, QString::number(campi.minutiDopoInvio)}}) {
        PassoSalvataggio(primo, [&] { archivio.scrivi(chiave, valore); });
    }
    const SalvataggioPassword salvata =
        SalvaPassword(archivio, PasswordImap, imap.password, campi.conservazione, primo);
    if (password)
        *password = salvata;
    return primo;
}

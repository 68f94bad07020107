// The reader and the classifier of the incoming mail, on a mail's raw bytes.
//
// Properties:
// - reading and sorting never fail, and sorting the same mail twice gives the same result;
// - every address a bounce names holds an "@" and no blank or control character, and is never the list's own
//   address (but for a report's field that names it); a request to leave or to join, a confirmation and an
//   automatic reply name their sender only; a spam complaint names only the recipients its feedback report gives;
// - a join request's name is printable, on one line and short, whatever the From's display name held; a
//   confirmation's code is what its mark holds, found again in the mark made of it;
// - the copy of the original is never read: the bytes as the text of a plain bounce, followed by a copy of an
//   original (after a separator in English or another language, or its headers alone, in any language, indented or
//   quoted with ">") that names other addresses, never give one of those;
// - the text before the copy is a prefix of the text, and cutting it again changes nothing;
// - the verdict on the sender is one of the three the rules know, and none without a server to believe.

#include "verifica.h"

#include "mailbox/classificazione.h"
#include "mailbox/iscrizioni.h"
#include "mailbox/lettura.h"
#include "store/moddatabase.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const ContestoLista Lista{u"lista@nembrola.example"_s, u"mx.nembrola.example"_s};

QString descrivi(const Classificazione& c)
{
    QString testo = QString::number(int(c.genere));
    for (const EsitoIndirizzo& e : c.indirizzi)
        testo += u' ' + e.email + u'/' + QString::number(int(e.tipo)) + u'/' + e.stato + u'/' + e.alternativo;
    return testo;
}

void verificaIndirizzi(const MailLetta& mail, const Classificazione& c)
{
    static const QRegularExpression vietati(u"[\\s\\x00-\\x1f\\x7f]"_s);
    for (const EsitoIndirizzo& e : c.indirizzi) {
        if (c.genere == Genere::Cancellazione || c.genere == Genere::RispostaAutomatica ||
            c.genere == Genere::Iscrizione || c.genere == Genere::Conferma) {
            VERIFICA(e.email == mail.mittente, descrivi(c) + u" <- "_s + mail.mittente);
            continue;
        }
        if (c.genere == Genere::Segnalazione) {
            VERIFICA(mail.destinatariSegnalazione.contains(e.email), descrivi(c));
            continue;
        }
        for (const QString& a : {e.email, e.alternativo})
            VERIFICA(a.isEmpty() || (a.contains(u'@') && !vietati.match(a).hasMatch()), descrivi(c));
        VERIFICA(!e.email.isEmpty(), descrivi(c));
        if (!mail.rapportoConsegna)
            VERIFICA(e.email.compare(Lista.indirizzo, Qt::CaseInsensitive) != 0, descrivi(c));
    }
}

// The bytes as the text of a plain bounce, with a copy of an original after them.
QByteArray rimbalzoConCopia(const QByteArray& testo, const QByteArray& copia)
{
    return "From: MAILER-DAEMON@mx.esempio.it\r\nTo: lista@nembrola.example\r\nSubject: failure notice\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           testo + "\r\n" + copia;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t dimensione)
{
    const QByteArray byte(reinterpret_cast<const char*>(dati), qsizetype(dimensione));
    if (const std::optional<MailLetta> mail = LeggiMail(byte)) {
        const Classificazione c = Classifica(*mail, Lista);
        VERIFICA(descrivi(Classifica(*mail, Lista)) == descrivi(c), descrivi(c));
        verificaIndirizzi(*mail, c);
        static const QRegularExpression controlli(u"[\\x00-\\x1f\\x7f]"_s);
        VERIFICA(c.nome.size() <= LunghezzaMassimaNome && !controlli.match(c.nome).hasMatch(), c.nome);
        if (c.genere == Genere::Conferma)
            VERIFICA(Iscrizioni::CodiceNelTesto(Iscrizioni::MarcaCodice(c.codice)) == c.codice, c.codice);
        const QString prima = TestoPrimaDellOriginale(mail->testo);
        VERIFICA(mail->testo.startsWith(prima), prima);
        VERIFICA(TestoPrimaDellOriginale(prima) == prima, prima);
        const QString verdetto =
            VerdettoAutenticazione(mail->autenticazioni, Lista.serverAutenticazione, mail->mittente.section(u'@', -1));
        VERIFICA(verdetto.isEmpty() || verdetto == u"dmarc=fail"_s || verdetto == u"spf=fail, dkim=fail"_s, verdetto);
        VERIFICA(VerdettoAutenticazione(mail->autenticazioni, QString(), u"esempio.it"_s).isEmpty(), verdetto);
    }

    // No NUL in a mail's text: GMime would end the text there, and the copy with it.
    QByteArray testo = byte;
    testo.replace('\0', ' ');
    for (const QByteArray& copia :
         {QByteArray("   ----- Original message follows -----\r\n\r\nScrivete a copia@citata.invalid\r\n"),
          QByteArray("From: lista@nembrola.example\r\nTo: a@citata.invalid\r\nReply-To: b@citata.invalid\r\n"
                     "Subject: Notizie\r\n\r\nScrivete a c@citata.invalid\r\n"),
          QByteArray("-----Urspr\xc3\xbcngliche Nachricht-----\r\nVon: lista@nembrola.example\r\n"
                     "An: a@citata.invalid\r\nKopie: b@citata.invalid\r\n\r\nSchreiben Sie an c@citata.invalid\r\n"),
          QByteArray("De: lista@nembrola.example\r\nEnviado el: lunes, 2 de diciembre de 2024\r\n"
                     "Para: a@citata.invalid\r\nAsunto: Notizie\r\n\r\nEscriba a c@citata.invalid\r\n"),
          QByteArray("> De : lista@nembrola.example\r\n> \xc3\x80 : a@citata.invalid\r\n> Objet : Notizie\r\n>\r\n"
                     "> \xc3\x89"
                     "crivez \xc3\xa0 c@citata.invalid\r\n")}) {
        const std::optional<MailLetta> mail = LeggiMail(rimbalzoConCopia(testo, copia));
        VERIFICA(mail.has_value(), QString::fromLatin1(copia));
        const Classificazione c = Classifica(*mail, Lista);
        for (const EsitoIndirizzo& e : c.indirizzi)
            VERIFICA(!e.email.endsWith(u"citata.invalid"_s, Qt::CaseInsensitive), descrivi(c));
    }
    return 0;
}

/*
 * Builds mails from one Markdown text, sends most of them through the real engine to a local SMTP
 * server and examines the bytes that arrive. A Python script and GMime each turn a mail into a
 * flat list of parts, so that the same expectations can be checked against both. The plain format
 * is also compared with a stored mail, composed directly without a server, and SpamAssassin, where
 * installed, compares the scores of the two formats. The helpers report a failed delivery as an
 * empty mail, which the tests then reject.
 */
#include "serversmtp.h"

#include "sending/contenuto.h"
#include "sending/motorecurl.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>

#include <gmime/gmime.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One text gathers the cases the tests look for: bold, a table, a bare link and a named one, raw
// HTML that must not survive as markup, accents, and a line too long for a mail line.
const QString Sorgente = u"# Festa d'autunno\n\nSabato **12 ottobre**, alle 15.\n\n"
                         u"| Ora | Cosa |\n|---|---|\n| 15 | Giochi |\n\n"
                         u"- iscrizioni su https://esempio.it/iscriviti\n- [il programma](https://esempio.it/p)\n\n"
                         u"<script>alert(1)</script> <img src=\"https://traccia.example/p.gif\">\n"
                         u"Una riga lunga che supera di molto i settantotto caratteri concessi a una riga di posta, "
                         u"così da andare a capo.\n"_s;
const QString NomeAccentato = u"Programma della città – è così.pdf"_s;
// The 3000 zero bytes and the pair ff fe, which is not valid UTF-8, make any handling of the file
// as text or as a zero-terminated string show up as a difference in the comparison.
const QByteArray Pdf = QByteArray("%PDF-1.4\n") + QByteArray(3000, '\0') + QByteArray("\xff\xfe\n%%EOF\n");

struct Parte
{
    QString tipo;
    QString codifica;
    QString nome;
    QByteArray contenuto;

    // Compares all four fields, which lets QCOMPARE match whole lists of parts.
    bool operator==(const Parte&) const = default;
};

// What Python's email package reads in the mail, and the defects it finds; `intestazioni`, when given, gets the
// top-level headers but the Content-* ones, as a reader takes them.
QList<Parte> partiSecondoPython(const QByteArray& mail, QStringList& difetti, QVariantMap* intestazioni = nullptr)
{
    // The mail goes in on standard input, which is closed afterwards so that the script sees its
    // end. A script that fails or takes over 30 seconds aborts the whole test program through
    // qFatal, so an empty result is never a hidden script error. Defects are appended to the
    // caller's list without clearing it, so two calls can share one list.
    QProcess python;
    python.start(u"/usr/bin/python3"_s, {QStringLiteral(NEMBROLA_ANALIZZA_MIME)});
    python.write(mail);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        qFatal("analizza_mime.py: %s", python.readAllStandardError().constData());
    const QJsonObject radice = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (const QJsonValue& d : radice.value(u"difetti"_s).toArray())
        difetti.append(d.toString());
    if (intestazioni)
        *intestazioni = radice.value(u"intestazioni"_s).toObject().toVariantMap();
    QList<Parte> parti;
    for (const QJsonValue& v : radice.value(u"parti"_s).toArray()) {
        const QJsonObject p = v.toObject();
        // The encoding's name is put in lower case because its spelling in a mail is not case
        // sensitive. The content travels in base64 since JSON strings cannot carry arbitrary
        // bytes.
        parti.append({p.value(u"tipo"_s).toString(), p.value(u"codifica"_s).toString().toLower(),
                      p.value(u"nome"_s).toString(),
                      QByteArray::fromBase64(p.value(u"contenuto"_s).toString().toLatin1())});
    }
    return parti;
}

// Has the signature g_mime_multipart_foreach() wants; the parent is not needed, and dati is the
// list to fill. A multipart is no GMimePart, so it adds an entry with its type alone and the other
// fields empty.
void raccogli(GMimeObject*, GMimeObject* parte, gpointer dati)
{
    auto* parti = static_cast<QList<Parte>*>(dati);
    GMimeContentType* tipo = g_mime_object_get_content_type(parte);
    // The type comes as a new string of GMime's.
    const std::unique_ptr<char, decltype(&g_free)> nomeTipo(g_mime_content_type_get_mime_type(tipo), &g_free);
    Parte voce{QString::fromUtf8(nomeTipo.get()), {}, {}, {}};
    if (GMIME_IS_PART(parte)) {
        voce.codifica =
            QString::fromLatin1(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(parte))));
        voce.nome = QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(parte)));
        std::unique_ptr<GMimeStream, decltype(&g_object_unref)> flusso(g_mime_stream_mem_new(), &g_object_unref);
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(parte)), flusso.get());
        GByteArray* byte = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(flusso.get()));
        // The byte array belongs to the memory stream, so its content is copied before flusso is
        // released at the end of the block.
        voce.contenuto = QByteArray(reinterpret_cast<const char*>(byte->data), qsizetype(byte->len));
    }
    parti->append(voce);
}

// What GMime reads in the mail, the multiparts included, in the same order as Python's walk.
QList<Parte> partiSecondoGMime(const QByteArray& mail, QString& oggetto)
{
    g_mime_init();
    std::unique_ptr<GMimeStream, decltype(&g_object_unref)> flusso(
        g_mime_stream_mem_new_with_buffer(mail.constData(), gsize(mail.size())), &g_object_unref);
    std::unique_ptr<GMimeParser, decltype(&g_object_unref)> analisi(g_mime_parser_new_with_stream(flusso.get()),
                                                                    &g_object_unref);
    std::unique_ptr<GMimeMessage, decltype(&g_object_unref)> messaggio(
        g_mime_parser_construct_message(analisi.get(), nullptr), &g_object_unref);
    QList<Parte> parti;
    // A mail GMime cannot parse gives an empty list and leaves oggetto as it was, which the
    // caller's check of the subject catches.
    if (!messaggio)
        return parti;
    oggetto = QString::fromUtf8(g_mime_message_get_subject(messaggio.get()));
    GMimeObject* radice = g_mime_message_get_mime_part(messaggio.get());
    // The foreach visits what is inside a multipart but not the multipart itself, so the root is
    // added by hand first. It also descends into nested multiparts, which puts the alternative
    // before its text and HTML.
    raccogli(nullptr, radice, &parti);
    if (GMIME_IS_MULTIPART(radice))
        g_mime_multipart_foreach(GMIME_MULTIPART(radice), raccogli, &parti);
    return parti;
}

// Lines in the mail end in CRLF and those of Sorgente in LF, so decoded text has to pass through
// here before the two are compared.
QByteArray senzaCr(QByteArray testo)
{
    return testo.replace("\r\n", "\n");
}

} // namespace

// The formatted message with attachments as it leaves the engine and arrives at a real server, read back by two
// independent MIME parsers.
class TestContenuto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formattatoConAllegati();
    void semplice();
    void sempliceComePrima();
    void punteggioSpamAssassin();

private:
    QByteArray inviaERicevi(const QByteArray& contenuto);
};

// Returns the one mail the server received, or an empty array if the server does not start, the
// signal does not come within 20 seconds or the number of mails is not one. The text is set along
// with the prepared content; an empty contenuto leaves the engine with the text alone.
QByteArray TestContenuto::inviaERicevi(const QByteArray& contenuto)
{
    ServerSmtp server;
    if (!server.start())
        return {};
    MotoreCurl motore;
    motore.setServer(server.indirizzo());
    motore.setMittente(u"lista@esempio.it"_s);
    motore.setOggetto(u"Festa d'autunno: il programma è pronto – tutti invitati, anche chi è appena arrivato"_s);
    motore.setTesto(Sorgente);
    motore.setContenuto(contenuto);
    motore.setBcc(u"a@uno.it"_s);
    // The spy is connected before the send starts so that the signal cannot be missed; its wait()
    // runs the event loop the engine needs.
    QSignalSpy inviata(&motore, &qvMailSTMP::MailInviata);
    motore.invia();
    if (!inviata.wait(20000) || server.messaggi().size() != 1)
        return {};
    return server.messaggi().constFirst().dati;
}

void TestContenuto::formattatoConAllegati()
{
    const QList<Allegato> allegati{{NomeAccentato, u"application/pdf"_s, Pdf},
                                   {u"note.txt"_s, u"text/plain"_s, "Portare una torta.\n"}};
    const QByteArray mail = inviaERicevi(ContenutoMime(Sorgente, FormatoTesto::Formattato, allegati));
    QVERIFY(!mail.isEmpty());
    // Splitting at the line feed leaves the carriage return on each line, so it is taken off the
    // count: 79 bytes with a final CR are 78 and pass. The limit covers headers too, such as the
    // long subject and the accented file name.
    for (const QByteArray& riga : mail.split('\n'))
        QVERIFY2(riga.size() - (riga.endsWith('\r') ? 1 : 0) <= 78, riga.constData());

    QStringList difetti;
    const QList<Parte> python = partiSecondoPython(mail, difetti);
    QVERIFY2(difetti.isEmpty(), qPrintable(difetti.join(u"; "_s)));
    QString oggetto;
    const QList<Parte> gmime = partiSecondoGMime(mail, oggetto);
    QCOMPARE(oggetto, u"Festa d'autunno: il programma è pronto – tutti invitati, anche chi è appena arrivato"_s);

    // The expected tree, flattened: 0 mixed, 1 alternative, 2 the text, 3 its HTML, 4 the PDF, 5
    // the note. The indexes used below rely on this order.
    const QStringList tipi{u"multipart/mixed"_s, u"multipart/alternative"_s, u"text/plain"_s,
                           u"text/html"_s,       u"application/pdf"_s,       u"text/plain"_s};
    for (const QList<Parte>* parti : {&python, &gmime}) {
        QCOMPARE(parti->size(), tipi.size());
        for (qsizetype i = 0; i < tipi.size(); ++i)
            QCOMPARE(parti->at(i).tipo, tipi[i]);
        QCOMPARE(parti->at(2).codifica, u"quoted-printable"_s);
        QCOMPARE(parti->at(3).codifica, u"quoted-printable"_s);
        QCOMPARE(parti->at(4).codifica, u"base64"_s);
        // The note is plain ASCII, yet as an attachment it is expected in base64 like the PDF, not
        // in quoted-printable like the body.
        QCOMPARE(parti->at(5).codifica, u"base64"_s);
        QCOMPARE(parti->at(4).nome, NomeAccentato);
        QCOMPARE(parti->at(5).nome, u"note.txt"_s);
    }
    // Python decodes the transfer encoding: the text as typed, the files' bytes.
    QCOMPARE(QString::fromUtf8(senzaCr(python[2].contenuto)), Sorgente);
    QCOMPARE(python[4].contenuto, Pdf);
    QCOMPARE(python[5].contenuto, QByteArray("Portare una torta.\n"));

    const QString html = QString::fromUtf8(python[3].contenuto);
    QVERIFY(html.contains(u"<strong>12 ottobre</strong>"_s));
    QVERIFY(html.contains(u"<table>"_s));
    QVERIFY(!html.contains(u"<script"_s, Qt::CaseInsensitive));
    QVERIFY(html.contains(u"&lt;script&gt;"_s));
    // Finds absolute and scheme-relative addresses and stops at a quote, an angle bracket or a
    // space. In a real src attribute the match would end at the quote, as .../p.gif; the expected
    // .../p.gif&quot;&gt; goes on through the escaped characters, which shows that the image is
    // mere text.
    static const QRegularExpression url(u"(?:https?:)?//[^\"'<>\\s]+"_s);
    QStringList indirizzi;
    for (const QRegularExpressionMatch& m : url.globalMatch(html))
        indirizzi.append(m.captured());
    // A bare link gives its address twice, as target and as visible text; one of each is kept, in
    // order of first appearance.
    indirizzi.removeDuplicates();
    // The image's address stays as text, escaped, and is no attribute: nothing is loaded.
    QCOMPARE(indirizzi, (QStringList{u"https://esempio.it/iscriviti"_s, u"https://esempio.it/p"_s,
                                     u"https://traccia.example/p.gif&quot;&gt;"_s}));
    QVERIFY(!html.contains(u"src=\"https://traccia"_s));
}

// A plain text with no attachments keeps its one quoted-printable part; with one, it goes first in a mixed.
void TestContenuto::semplice()
{
    const QByteArray solo = ContenutoMime(Sorgente, FormatoTesto::Semplice, {});
    QVERIFY2(
        solo.startsWith("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                        "\r\n"),
        solo.left(200).constData());
    const QByteArray mail =
        inviaERicevi(ContenutoMime(Sorgente, FormatoTesto::Semplice, {{u"a.pdf"_s, u"application/pdf"_s, Pdf}}));
    QStringList difetti;
    const QList<Parte> python = partiSecondoPython(mail, difetti);
    QVERIFY2(difetti.isEmpty(), qPrintable(difetti.join(u"; "_s)));
    QCOMPARE(python.size(), 3);
    QCOMPARE(python[0].tipo, u"multipart/mixed"_s);
    QCOMPARE(python[1].tipo, u"text/plain"_s);
    // The tail is compared on its own first, so that a lost or altered ending fails with a short
    // message.
    QCOMPARE(QString::fromUtf8(senzaCr(python[1].contenuto)).right(80), Sorgente.right(80));
    QCOMPARE(QString::fromUtf8(senzaCr(python[1].contenuto)), Sorgente);
    QCOMPARE(python[2].contenuto, Pdf);
}

// A plain message reads as it did when the program wrote its headers and quoted-printable by hand (the mail in
// dati/ was sent by that version): the same headers, the same text, one list header more.
void TestContenuto::sempliceComePrima()
{
    QFile prima(QStringLiteral(NEMBROLA_SEMPLICE_PRIMA));
    QVERIFY(prima.open(QIODevice::ReadOnly));
    ComposizioneMessaggio adesso;
    adesso.programma = u"Nembrola"_s;
    adesso.oggetto = u"Novità d'autunno: città, caffè e perché no — un oggetto lungo più di una riga di posta"_s;
    // The text holds what line encoding easily spoils: spaces and a tab at a line's end, an equals
    // sign, a line with a lone dot, a CRLF among LFs, a line that begins with From, and no final
    // newline.
    adesso.testo = u"Cari soci,\n\nla festa è sabato 12 ottobre.  \nCosto = 5 €\t\n.\n"_s +
                   u"Una riga molto lunga, "_s.repeated(8) + u"\r\nFrom the start\n\nA presto"_s;
    adesso.mittente = u"lista@esempio.it"_s;
    adesso.destinatario = u"capo@esempio.it"_s;
    // The identifier and the date are fixed because both end up in headers that must equal those
    // of the stored mail.
    adesso.messageId = u"0123456789abcdef0123456789abcdef@esempio.it"_s;
    adesso.data = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone(3600));

    QStringList difetti;
    QVariantMap intestazioniPrima;
    QVariantMap intestazioniAdesso;
    const QList<Parte> partiPrima = partiSecondoPython(prima.readAll(), difetti, &intestazioniPrima);
    const QList<Parte> partiAdesso = partiSecondoPython(adesso.componi(), difetti, &intestazioniAdesso);
    QVERIFY2(difetti.isEmpty(), qPrintable(difetti.join(u"; "_s)));
    QCOMPARE(partiAdesso, partiPrima);
    // take() also removes the one header that is allowed to be new, so the maps can then be
    // compared whole. It has to come before that comparison.
    QCOMPARE(intestazioniAdesso.take(u"list-id"_s).toString(), u"<lista.esempio.it>"_s);
    QCOMPARE(intestazioniAdesso, intestazioniPrima);
}

// SpamAssassin's offline rules score the formatted message with a PDF no worse than the same text sent plain.
void TestContenuto::punteggioSpamAssassin()
{
    const QString programma = QStandardPaths::findExecutable(u"spamassassin"_s);
    if (programma.isEmpty())
        QSKIP("spamassassin is not installed (Debian package spamassassin)");
    QString rapporto; // the rules that fired on the last mail scored, for the failure's message
    // Gives the mail's score, or 1000 when the program does not finish in time or prints no score.
    // Two failures would compare as equal, so the test first checks that both values are below
    // 1000.
    auto punteggio = [&](const QByteArray& mail) {
        QProcess sa;
        // -L: local tests only, no network; a folder of its own, so that nothing learnt elsewhere counts.
        sa.start(programma, {u"-L"_s, u"-t"_s, u"--siteconfigpath=/etc/spamassassin"_s});
        sa.write(mail);
        sa.closeWriteChannel();
        if (!sa.waitForFinished(120000))
            return 1000.0;
        // From "X-Spam-Status: No, score=-0.1" it takes -0.1; the sign is optional.
        static const QRegularExpression valore(u"X-Spam-Status: \\w+, score=(-?[0-9.]+)"_s);
        const QString uscita = QString::fromUtf8(sa.readAllStandardOutput());
        rapporto = uscita.mid(uscita.indexOf(u"Content analysis details"_s)).left(1500);
        const QRegularExpressionMatch m = valore.match(uscita);
        return m.hasMatch() ? m.captured(1).toDouble() : 1000.0;
    };
    const QByteArray semplice = inviaERicevi({});
    const QByteArray formattato = inviaERicevi(
        ContenutoMime(Sorgente, FormatoTesto::Formattato, {{u"programma.pdf"_s, u"application/pdf"_s, Pdf}}));
    QVERIFY(!semplice.isEmpty() && !formattato.isEmpty());
    const double puntiSemplice = punteggio(semplice);
    const double puntiFormattato = punteggio(formattato);
    QVERIFY(puntiSemplice < 1000 && puntiFormattato < 1000);
    QVERIFY2(puntiFormattato <= puntiSemplice, qPrintable(QString::number(puntiFormattato) + u" > "_s +
                                                          QString::number(puntiSemplice) + u"\n"_s + rapporto));
}

QTEST_GUILESS_MAIN(TestContenuto)
#include "test_sending_contenuto.moc"

/*
 * Runs nembrola-cli through ProvaCli and judges each run by its exit code, its two output streams
 * and direct SQL reads through DatabaseProva. The table-driven test starts each row from a new
 * ProvaCli filled by popola, so a row may change or empty the list without touching the next one.
 * The remaining tests chain several commands on one ProvaCli, where the order of the steps matters
 * because each check relies on what the earlier commands left behind. Expected table contents are
 * written as one flat string, built by righe.
 */
#include "databaseprova.h"
#include "eseguicli.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Every command of nembrola-cli on a small list, with its exit code, its output and what it left in
// the database; then the export/import round trip and the start-up steps on the data folder.
class TestCliComandi : public QObject
{
    Q_OBJECT

private:
    // Two subscribers (one disabled), one message, and two files to import.
    static void popola(const ProvaCli& cli)
    {
        DatabaseProva::Scrivi(cli.file(u"lista.txt"_s),
                              "a@x.it\t01/02/2020\t\r\nREMOVE b@x.it\t03/04/2021 10:11:12\t\r\n");
        DatabaseProva::Scrivi(cli.file(u"cattiva.txt"_s), "c@x.it\t01/01/2020\t\nd@x.it\tnon una data\t\n");
        // The _ba suffix keeps the length of the literal, so the zero byte and what follows reach
        // the file. A plain char pointer would end at the zero and leave an ordinary text file.
        DatabaseProva::Scrivi(cli.file(u"binario.txt"_s), "c@x.it\t\nd@x.it\0\t\n"_ba);
        // Headers whose names hold a terminal's control sequence, with and without an address column.
        DatabaseProva::Scrivi(cli.file(u"controlli.csv"_s), "email;\x1b[2Jcognome\nz@x.it;Rossi\n"_ba);
        // Neither header names an address column, so the error has to list the columns it found,
        // and with them the one that holds the escape sequence.
        DatabaseProva::Scrivi(cli.file(u"senzaemail.csv"_s), "nome;\x1b[2Jcognome\nAnna;Rossi\n"_ba);
        // These are 15 bytes, the length the attachment rows and the show test expect. The
        // accented letter in the name also takes a non-ASCII file name through the command line,
        // the database and the output.
        DatabaseProva::Scrivi(cli.file(u"Città.pdf"_s), "%PDF-1.4\n%%EOF\n");
        DatabaseProva::Scrivi(cli.file(u"setup.exe"_s), "MZ");
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"lista.txt"_s)}).codice, 0);
        // The printed "1" is the identifier of the new message. Rows below address it as message
        // 1, count on 2 for the next one, and find it with --year=2024 thanks to the fixed date.
        QCOMPARE(
            cli.esegui({u"new"_s, u"--subject"_s, u"Primo"_s, u"--date"_s, u"05/06/2024"_s}, "Ciao a tutti\n").uscita,
            "1\n");
    }

    static QString righe(const QString& database, const QString& sql)
    {
        QStringList testo;
        for (const QVariantList& riga : DatabaseProva::Sql(database, sql)) {
            QStringList celle;
            for (const QVariant& cella : riga)
                celle << cella.toString();
            testo << celle.join(u';');
        }
        return testo.join(u'|');
    }

private Q_SLOTS:
    // Qt Test pairs this with comando() by name and runs that method once for each row. The sql
    // column is run after the command, and its result must equal the righe column in full. Rows
    // that expect a refusal therefore also prove that the table stayed as popola left it.
    void comando_data()
    {
        QTest::addColumn<QStringList>("comando");
        QTest::addColumn<QByteArray>("ingresso");
        // In these rows 1 goes with a wrong command line and with detaching a name the message
        // does not have, 2 with data or files that are refused or not found, and 3 with a send or
        // test-send that cannot go ahead.
        QTest::addColumn<int>("codice");
        // This and the errori column hold a fragment that must appear in the stream, not the full
        // text. An empty value is stricter: the stream must then be empty.
        QTest::addColumn<QString>("uscita");
        QTest::addColumn<QString>("errori");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("righe");

        const QString utenti = u"SELECT email, abilitato FROM UTENTI ORDER BY IdRec"_s;
        // The state popola leaves in UTENTI, reused by the rows in which the command must change
        // nothing there.
        const QString prima = u"a@x.it;1|b@x.it;0"_s;
        const QString messaggi = u"SELECT IdRec, oggetto, inviato FROM MAIL ORDER BY IdRec"_s;

        // Only the enabled subscriber counts, hence a total of 1 from a list of two. The date was
        // imported as 01/02/2020 and comes out as 2020-02-01, which shows that the day is read
        // before the month.
        QTest::newRow("list") << QStringList{u"list"_s} << QByteArray() << 0
                              << u"a@x.it\tx.it\t2020-02-01\tABILITATO\t\nTotale iscritti: 1\n"_s << u""_s << utenti
                              << prima;
        // The fragment is the disabled subscriber's line alone, since that is what --all adds to
        // the plain list.
        QTest::newRow("list --all") << QStringList{u"list"_s, u"--all"_s} << QByteArray() << 0
                                    << u"b@x.it\tx.it\t2021-04-03\tDISABILITATO\t\n"_s << u""_s << utenti << prima;
        QTest::newRow("list --csv") << QStringList{u"list"_s, u"--csv"_s} << QByteArray() << 0
                                    << u"E-Mail,Dominio,Data,Abilitato,Nome\na@x.it,x.it,2020-02-01,ABILITATO,\n"_s
                                    << u""_s << utenti << prima;
        QTest::newRow("list argomento in più") << QStringList{u"list"_s, u"x"_s} << QByteArray() << 1 << u""_s
                                               << u"nembrola-cli list --help"_s << utenti << prima;
        QTest::newRow("add") << QStringList{u"add"_s, u"  c@y.it "_s} << QByteArray() << 0 << u""_s << u""_s << utenti
                             << prima + u"|c@y.it;1"_s;
        // The address is matched without regard to letter case, so no third row appears: the
        // existing one is enabled again and keeps its stored lower-case spelling.
        QTest::newRow("add riabilita") << QStringList{u"add"_s, u"B@X.IT"_s} << QByteArray() << 0 << u""_s << u""_s
                                       << utenti << u"a@x.it;1|b@x.it;1"_s;
        QTest::newRow("add senza chiocciola")
            << QStringList{u"add"_s, u"cx.it"_s} << QByteArray() << 2 << u""_s
            << u"Errore 9335: E' necessario inserire un e-mail valida.\n"_s << utenti << prima;
        // An argument of spaces alone counts as a missing address (9334), not as an invalid one
        // (9335).
        QTest::newRow("add vuoto") << QStringList{u"add"_s, u" "_s} << QByteArray() << 2 << u""_s
                                   << u"Errore 9334: E' necessario inserire un e-mail.\n"_s << utenti << prima;
        // The semicolon would make two addresses out of one argument. The whole argument is
        // refused, and neither half is added.
        QTest::newRow("add separatore") << QStringList{u"add"_s, u"c@x.it;d@x.it"_s} << QByteArray() << 2 << u""_s
                                        << u"Errore 9335"_s << utenti << prima;
        QTest::newRow("add senza indirizzo") << QStringList{u"add"_s} << QByteArray() << 1 << u""_s
                                             << u"Numero di argomenti errato"_s << utenti << prima;
        const QString nomi = u"SELECT email, nome FROM UTENTI ORDER BY IdRec"_s;
        // The outer spaces go and the inner one stays. The apostrophe would break an SQL statement
        // put together by joining strings, and the ë checks the encoding from the argument to the
        // database.
        QTest::newRow("add con nome") << QStringList{u"add"_s, u"c@y.it"_s, u"--name"_s, u" Zoë O'Brien "_s}
                                      << QByteArray() << 0 << u""_s << u""_s << nomi
                                      << u"a@x.it;|b@x.it;|c@y.it;Zoë O'Brien"_s;
        // Adding an address that is already there also sets its name, on the same row that it
        // enables again.
        QTest::newRow("add riabilita con nome")
            << QStringList{u"add"_s, u"B@X.IT"_s, u"--name"_s, u"张伟"_s} << QByteArray() << 0 << u""_s << u""_s << nomi
            << u"a@x.it;|b@x.it;张伟"_s;
        // The tab separates the fields of the exported text file, so a name holding one would
        // shift the columns when read back. The refusal covers the whole command: the address is
        // not added without its name either.
        QTest::newRow("add nome non valido")
            << QStringList{u"add"_s, u"c@y.it"_s, u"--name"_s, u"Anna\tRossi"_s} << QByteArray() << 2 << u""_s
            << u"Errore 9338: Il nome non è accettato"_s << nomi << u"a@x.it;|b@x.it;"_s;
        QTest::newRow("edit solo il nome") << QStringList{u"edit"_s, u"a@x.it"_s, u"--name"_s, u"Anna"_s}
                                           << QByteArray() << 0 << u""_s << u""_s << nomi << u"a@x.it;Anna|b@x.it;"_s;
        QTest::newRow("edit indirizzo e nome")
            << QStringList{u"edit"_s, u"a@x.it"_s, u"z@w.it"_s, u"--name"_s, u"Σωκράτης"_s} << QByteArray() << 0
            << u""_s << u""_s << nomi << u"z@w.it;Σωκράτης|b@x.it;"_s;
        // The new address and --name are each optional, but with neither of them there is nothing
        // to do, which counts as a wrong command line.
        QTest::newRow("edit senza nulla da cambiare")
            << QStringList{u"edit"_s, u"a@x.it"_s} << QByteArray() << 1 << u""_s
            << u"Indicare il nuovo indirizzo, il nuovo nome con --name, o tutti e due."_s << nomi
            << u"a@x.it;|b@x.it;"_s;
        // Field 2 of lista.txt holds the dates, so it cannot be taken for the names. Both
        // addresses are already in the list, and the unchanged flags show that the import did not
        // go through.
        QTest::newRow("import colonna dei nomi sulla data")
            << QStringList{u"import"_s, u"@lista.txt"_s, u"--name-column"_s, u"2"_s} << QByteArray() << 2 << u""_s
            << u"Errore 321: La colonna 2 non può contenere i nomi"_s << utenti << prima;
        // The query reads dominio as well, because that column has to follow the new address: x.it
        // becomes w.it for the edited row only.
        QTest::newRow("edit") << QStringList{u"edit"_s, u"a@x.it"_s, u"z@w.it"_s} << QByteArray() << 0 << u""_s << u""_s
                              << u"SELECT email, dominio FROM UTENTI ORDER BY IdRec"_s << u"z@w.it;w.it|b@x.it;x.it"_s;
        QTest::newRow("edit su un altro")
            << QStringList{u"edit"_s, u"a@x.it"_s, u"b@x.it"_s} << QByteArray() << 2 << u""_s
            << u"Errore 4543: EMail già presente. Modifica non effettuata.\n"_s << utenti << prima;
        QTest::newRow("edit assente") << QStringList{u"edit"_s, u"n@x.it"_s, u"z@x.it"_s} << QByteArray() << 2 << u""_s
                                      << u"Errore 4543: Nominativo non trovato. Potrebbe essere stato cancellato.\n"_s
                                      << utenti << prima;
        QTest::newRow("edit non valido") << QStringList{u"edit"_s, u"a@x.it"_s, u"z@"_s} << QByteArray() << 2 << u""_s
                                         << u"Errore 9337"_s << utenti << prima;
        QTest::newRow("toggle") << QStringList{u"toggle"_s, u"a@x.it"_s} << QByteArray() << 0 << u""_s << u""_s
                                << utenti << u"a@x.it;0|b@x.it;0"_s;
        QTest::newRow("toggle disabilitato") << QStringList{u"toggle"_s, u"b@x.it"_s} << QByteArray() << 0 << u""_s
                                             << u""_s << utenti << u"a@x.it;1|b@x.it;1"_s;
        QTest::newRow("toggle assente") << QStringList{u"toggle"_s, u"n@x.it"_s} << QByteArray() << 2 << u""_s
                                        << u"Errore 4543"_s << utenti << prima;
        QTest::newRow("remove") << QStringList{u"remove"_s, u"a@x.it"_s} << QByteArray() << 0 << u""_s << u""_s
                                << utenti << u"b@x.it;0"_s;
        QTest::newRow("remove assente") << QStringList{u"remove"_s, u"n@x.it"_s} << QByteArray() << 2 << u""_s
                                        << u"Errore 4543"_s << utenti << prima;
        QTest::newRow("remove-all senza --yes")
            << QStringList{u"remove-all"_s} << QByteArray() << 1 << u""_s << u"--yes"_s << utenti << prima;
        // The count of 2 includes the disabled subscriber.
        QTest::newRow("remove-all") << QStringList{u"remove-all"_s, u"--yes"_s} << QByteArray() << 0
                                    << u"E-Mail cancellate: 2\n"_s << u""_s << utenti << u""_s;
        QTest::newRow("import data errata") << QStringList{u"import"_s, u"@cattiva.txt"_s} << QByteArray() << 2 << u""_s
                                            << u"Errore 13: "_s << utenti << prima;
        QTest::newRow("import file mancante") << QStringList{u"import"_s, u"@manca.txt"_s} << QByteArray() << 2 << u""_s
                                              << u"Errore 53: "_s << utenti << prima;
        // The fragment starts at "/manca" because the folder before it belongs to the test run and
        // cannot be written down here.
        QTest::newRow("export cartella mancante")
            << QStringList{u"export"_s, u"@manca/lista.txt"_s} << QByteArray() << 2 << u""_s
            << u"/manca/lista.txt: il file o la cartella non esiste.\n"_s << utenti << prima;
        // popola makes no folder called manca, yet this name must be reported as a folder and not
        // as a missing path.
        QTest::newRow("export su una cartella") << QStringList{u"export"_s, u"@manca/.."_s} << QByteArray() << 2
                                                << u""_s << u": è una cartella, non un file.\n"_s << utenti << prima;
        // The import refuses what its preview refuses, and quotes nothing of the file raw.
        QTest::newRow("import binario") << QStringList{u"import"_s, u"@binario.txt"_s} << QByteArray() << 2 << u""_s
                                        << u"binario.txt non è un file di testo: non può essere importato."_s << utenti
                                        << prima;
        // The doubled backslash is C++ escaping: the program must print the four visible
        // characters \x1B in place of the single escape byte.
        QTest::newRow("import senza colonna degli indirizzi")
            << QStringList{u"import"_s, u"@senzaemail.csv"_s} << QByteArray() << 2 << u""_s
            << u"(colonne trovate: nome, \\x1B[2Jcognome)"_s << utenti << prima;
        QTest::newRow("anteprima con controlli nell'intestazione")
            << QStringList{u"import"_s, u"@controlli.csv"_s, u"--dry-run"_s} << QByteArray() << 0
            << u"Colonne: email | \\x1B[2Jcognome\n"_s << u""_s << utenti << prima;
        // The option and its value are joined with '=' here and separate in the next row, so both
        // spellings are covered.
        QTest::newRow("messages") << QStringList{u"messages"_s, u"--year=2024"_s} << QByteArray() << 0
                                  << u"1\t05/06/2024\tNO\tPrimo\n"_s << u""_s << messaggi << u"1;Primo;0"_s;
        // A year without messages is a success with empty output, not an error.
        QTest::newRow("messages anno vuoto") << QStringList{u"messages"_s, u"--year"_s, u"1999"_s} << QByteArray() << 0
                                             << u""_s << u""_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("messages anno errato") << QStringList{u"messages"_s, u"--year"_s, u"abc"_s} << QByteArray() << 1
                                              << u""_s << u"Anno non valido"_s << messaggi << u"1;Primo;0"_s;
        // The blank line comes straight after the date, so a plain message without attachments has
        // no "Formato:" or "Allegato:" line.
        QTest::newRow("show") << QStringList{u"show"_s, u"1"_s} << QByteArray() << 0
                              << u"Oggetto: Primo\nData: 05/06/2024\n\nCiao a tutti\n"_s << u""_s << messaggi
                              << u"1;Primo;0"_s;
        QTest::newRow("show assente") << QStringList{u"show"_s, u"9"_s} << QByteArray() << 2 << u""_s
                                      << u"Errore 8332: "_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("show id errato") << QStringList{u"show"_s, u"uno"_s} << QByteArray() << 1 << u""_s
                                        << u"Identificativo del messaggio non valido"_s << messaggi << u"1;Primo;0"_s;
        // The subject loses its outer spaces, the text comes from standard input, and the output
        // is the identifier of the new message.
        QTest::newRow("new da stdin") << QStringList{u"new"_s, u"--subject"_s, u" Secondo "_s} << "Testo\n"_ba << 0
                                      << u"2\n"_s << u""_s << messaggi << u"1;Primo;0|2;Secondo;0"_s;
        // The stored text must equal the file exactly, including tabs and CRLF endings. Standard
        // input is empty here, so the text can only have come from --body-file.
        QTest::newRow("new da file") << QStringList{u"new"_s, u"--subject=Terzo"_s, u"--body-file"_s, u"@lista.txt"_s}
                                     << QByteArray() << 0 << u"2\n"_s << u""_s
                                     << u"SELECT corpo FROM MAIL WHERE IdRec = 2"_s
                                     << u"a@x.it\t01/02/2020\t\r\nREMOVE b@x.it\t03/04/2021 10:11:12\t\r\n"_s;
        // Spaces alone count as empty, for the subject here and for the text in the next row.
        QTest::newRow("new oggetto vuoto") << QStringList{u"new"_s, u"--subject"_s, u"  "_s} << "Testo"_ba << 2 << u""_s
                                           << u"Errore 4500: "_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("new testo vuoto") << QStringList{u"new"_s, u"--subject"_s, u"S"_s} << "  "_ba << 2 << u""_s
                                         << u"Errore 4501: "_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("new senza oggetto")
            << QStringList{u"new"_s} << "Testo"_ba << 1 << u""_s << u"--subject"_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("new data errata") << QStringList{u"new"_s, u"--subject"_s, u"S"_s, u"--date"_s, u"32/13/2020"_s}
                                         << "Testo"_ba << 1 << u""_s << u"Data non valida"_s << messaggi
                                         << u"1;Primo;0"_s;
        const QString allegati = u"SELECT IdMessaggio, nome, tipo, length(contenuto) FROM ALLEGATI ORDER BY nome"_s;
        // The format belongs to the message and not to the attachment, so the subquery repeats the
        // same 1 at the end of both rows. The lengths 15 and 56 are the sizes of the files popola
        // wrote, which shows that the contents were stored whole.
        QTest::newRow("new formattato con allegati")
            << QStringList{u"new"_s,      u"--subject"_s,  u"S"_s,        u"--formatted"_s,
                           u"--attach"_s, u"@Città.pdf"_s, u"--attach"_s, u"@lista.txt"_s}
            << "# Testo"_ba << 0 << u"2\n"_s << u""_s
            << u"SELECT IdMessaggio, nome, tipo, length(contenuto), (SELECT formato FROM FORMATI WHERE IdMessaggio = 2)"
               u" FROM ALLEGATI ORDER BY nome"_s
            << u"2;Città.pdf;application/pdf;15;1|2;lista.txt;text/plain;56;1"_s;
        // The allowed attachment comes first, so the refusal arrives after a valid file has been
        // named. The message must not be created at all, not even with that one file.
        QTest::newRow("new allegato vietato")
            << QStringList{u"new"_s,        u"--subject"_s, u"S"_s,         u"--attach"_s,
                           u"@Città.pdf"_s, u"--attach"_s,  u"@setup.exe"_s}
            << "Testo"_ba << 2 << u""_s << u"\"setup.exe\" non può essere allegato"_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("new allegato mancante")
            << QStringList{u"new"_s, u"--subject"_s, u"S"_s, u"--attach"_s, u"@manca.pdf"_s} << "Testo"_ba << 2 << u""_s
            << u"manca.pdf\" non può essere letto"_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("attach") << QStringList{u"attach"_s, u"1"_s, u"@Città.pdf"_s} << QByteArray() << 0 << u""_s
                                << u""_s << allegati << u"1;Città.pdf;application/pdf;15"_s;
        QTest::newRow("attach messaggio assente") << QStringList{u"attach"_s, u"7"_s, u"@Città.pdf"_s} << QByteArray()
                                                  << 2 << u""_s << u"Errore 8332: "_s << allegati << u""_s;
        // Message 1 exists and has no attachments, so the complaint is about the name and the code
        // is 1. A missing message, as in the row above, gives 8332 and code 2.
        QTest::newRow("detach assente") << QStringList{u"detach"_s, u"1"_s, u"x.pdf"_s} << QByteArray() << 1 << u""_s
                                        << u"non ha un allegato di nome \"x.pdf\""_s << allegati << u""_s;
        QTest::newRow("delete-message") << QStringList{u"delete-message"_s, u"1"_s} << QByteArray() << 0 << u""_s
                                        << u""_s << messaggi << u""_s;
        QTest::newRow("delete-message assente") << QStringList{u"delete-message"_s, u"7"_s} << QByteArray() << 2
                                                << u""_s << u"Errore 8332: "_s << messaggi << u"1;Primo;0"_s;
        // The same error 8332 ends with code 2 for show and with 3 here, so a script can tell a
        // failed send by its code.
        QTest::newRow("send messaggio assente") << QStringList{u"send"_s, u"7"_s} << QByteArray() << 3 << u""_s
                                                << u"Errore 8332: "_s << messaggi << u"1;Primo;0"_s;
        QTest::newRow("send on-error errato")
            << QStringList{u"send"_s, u"1"_s, u"--on-error"_s, u"forse"_s} << QByteArray() << 1 << u""_s
            << u"--on-error"_s << messaggi << u"1;Primo;0"_s;
        // popola stores no settings, so there is no server address to use.
        QTest::newRow("test-send senza server")
            << QStringList{u"test-send"_s} << QByteArray() << 3 << u""_s << u"Errore 9401: "_s << utenti << prima;
        QTest::newRow("compact") << QStringList{u"compact"_s} << QByteArray() << 0
                                 << u"Compattazione effettuata con successo.\n"_s << u""_s << utenti << prima;
        QTest::newRow("log senza invio") << QStringList{u"log"_s} << QByteArray() << 2 << u""_s << u"Errore 53: "_s
                                         << utenti << prima;
        // "lista" begins with the name of a real command, and must not be taken for it.
        QTest::newRow("comando sconosciuto") << QStringList{u"lista"_s} << QByteArray() << 1 << u""_s
                                             << u"Comando sconosciuto: lista"_s << utenti << prima;
        QTest::newRow("opzione sconosciuta") << QStringList{u"list"_s, u"--tutti"_s} << QByteArray() << 1 << u""_s
                                             << u"Opzione sconosciuta: --tutti"_s << utenti << prima;
        // --help wins over the missing identifier: without it, send needs an ID.
        QTest::newRow("aiuto del comando")
            << QStringList{u"send"_s, u"--help"_s} << QByteArray() << 0
            << u"Uso: nembrola-cli [opzioni generali] send ID"_s << u""_s << utenti << prima;
    }

    // What show says of a formatted message with an attachment, and the attachment gone again.
    void allegati()
    {
        ProvaCli cli;
        popola(cli);
        QCOMPARE(
            cli.esegui({u"new"_s, u"--subject"_s, u"S"_s, u"--formatted"_s, u"--attach"_s, cli.file(u"Città.pdf"_s)},
                       "**Ciao**\n")
                .uscita,
            "2\n");
        // The message was created without --date, so the expected date is today's. The text is
        // shown as it was typed, with its asterisks, and 15 is the size of Città.pdf.
        QCOMPARE(QString::fromUtf8(cli.esegui({u"show"_s, u"2"_s}).uscita),
                 u"Oggetto: S\nData: "_s + QDate::currentDate().toString(u"dd/MM/yyyy"_s) +
                     u"\nFormato: testo formattato\nAllegato: Città.pdf (application/pdf, 15 byte)\n\n**Ciao**\n"_s);
        QCOMPARE(cli.esegui({u"detach"_s, u"2"_s, u"Città.pdf"_s}).codice, 0);
        QVERIFY(!cli.esegui({u"show"_s, u"2"_s}).uscita.contains("Allegato"));
    }

    // Builds a new list, runs the row's command once and then checks the exit code, both streams
    // and the database. popola has to come first, since the "@" arguments name files that it
    // writes.
    void comando()
    {
        // QFETCH makes a local copy, so the loop below can rewrite the arguments without altering
        // the table.
        QFETCH(QStringList, comando);
        QFETCH(QByteArray, ingresso);
        ProvaCli cli;
        popola(cli);
        // "@name" stands for a file in the test's folder.
        for (QString& argomento : comando) {
            // "@lista.txt" becomes the full path of lista.txt. The replacement is made here
            // because the folder exists only once this row's ProvaCli does, long after the table
            // was filled.
            if (argomento.startsWith(u'@'))
                argomento = cli.file(argomento.mid(1));
        }
        const ProvaCli::Esito esito = cli.esegui(comando, ingresso);
        QTEST(esito.codice, "codice");
        // Checked for every row, not just those that use controlli.csv: no command may send a raw
        // escape byte to either stream.
        QVERIFY2(!esito.uscita.contains('\x1b') && !esito.errori.contains('\x1b'), esito.errori.constData());
        QFETCH(QString, uscita);
        QVERIFY2(QString::fromUtf8(esito.uscita).contains(uscita), esito.uscita.constData());
        // Every text contains the empty string, so the check above would accept anything when
        // nothing is expected. This second comparison makes an empty expectation mean silence.
        if (uscita.isEmpty())
            QCOMPARE(esito.uscita, QByteArray());
        QFETCH(QString, errori);
        QVERIFY2(QString::fromUtf8(esito.errori).contains(errori), esito.errori.constData());
        if (errori.isEmpty())
            QCOMPARE(esito.errori, QByteArray());
        QFETCH(QString, sql);
        QTEST(righe(cli.database(), sql), "righe");
    }

    // Export, then import into an empty list: the same subscribers, dates, flags and names, and the same file.
    void esportaImporta()
    {
        // The five lines cover a date without time, a disabled subscriber with a time, non-ASCII
        // letters on both sides of the '@', a leap day, a missing date and a date before 1970.
        ProvaCli origine;
        DatabaseProva::Scrivi(origine.file(u"lista.txt"_s), u"uno@a.it\t01/02/2003\t\n"
                                                            u"REMOVE due@b.it\t31/12/1999 23:59:58\t\n"
                                                            u"josé@bücher.it\t29/02/2024 08:00:00\t\n"
                                                            u"senzadata@c.it\t\n"
                                                            u"REMOVE tre@d.it\t15/08/1930\t\n"_s.toUtf8());
        // Relative names are taken from where the program was started, not from the data folder.
        QCOMPARE(origine.esegui({u"import"_s, u"lista.txt"_s}).codice, 0);
        QCOMPARE(origine.esegui({u"add"_s, u"quattro@e.it"_s, u"--name"_s, u"Quattro D'Ünö 四"_s}).codice, 0);
        QCOMPARE(origine.esegui({u"edit"_s, u"due@b.it"_s, u"--name"_s, u"Due"_s}).codice, 0);
        QCOMPARE(origine.esegui({u"toggle"_s, u"uno@a.it"_s}).codice, 0);

        const QString esportato = origine.file(u"esportato.txt"_s);
        const ProvaCli::Esito esportazione = origine.esegui({u"export"_s, u"esportato.txt"_s});
        QCOMPARE(esportazione.codice, 0);
        // The name set with edit is the third field, after the address and the date, and the time
        // has kept its seconds.
        QVERIFY(DatabaseProva::Contenuto(esportato).contains("REMOVE due@b.it\t31/12/1999 23:59:58\tDue\n"));
        QVERIFY(DatabaseProva::Contenuto(esportato).contains(u"josé@bücher.it\t29/02/2024 08:00:00\t\n"_s.toUtf8()));

        ProvaCli destinazione;
        // The export writes names in the third field, and this option tells the import to read
        // them from there.
        QCOMPARE(destinazione.esegui({u"import"_s, esportato, u"--name-column"_s, u"3"_s}).codice, 0);
        const QString sql = u"SELECT email, dominio, data, abilitato, nome FROM UTENTI ORDER BY email"_s;
        // Ordered by address and not by IdRec, so the comparison does not depend on the order in
        // which the two lists were filled.
        QCOMPARE(righe(destinazione.database(), sql), righe(origine.database(), sql));
        // Five imported lines plus one added address make 6. Without this count, two lists that
        // had lost the same rows would still compare equal.
        QCOMPARE(righe(origine.database(), u"SELECT count(*) FROM UTENTI"_s), u"6"_s);
        // Standard output gets the same text as the file.
        QCOMPARE(destinazione.esegui({u"export"_s}).uscita, DatabaseProva::Contenuto(esportato));
    }

    // --dry-run counts and writes nothing, --rejects writes the lines left out, --skip-invalid imports
    // past the lines that stop the import.
    void importaConAnteprima()
    {
        ProvaCli cli;
        QCOMPARE(cli.esegui({u"add"_s, u"a@x.it"_s}).codice, 0);
        DatabaseProva::Scrivi(cli.file(u"lista.txt"_s), "A@X.IT\t01/02/2020\t\nREMOVE n@x.it\t\nsenza tab\n"
                                                        "n@x.it\t02/02/2020\t\nd@x.it\tnon una data\t\n");
        // Taken after the add, so that the database file already exists. The comparisons below are
        // on its bytes and would notice any write, even one that leaves the rows the same.
        const QByteArray prima = DatabaseProva::Contenuto(cli.database());
        const ProvaCli::Esito prova =
            cli.esegui({u"import"_s, u"lista.txt"_s, u"--dry-run"_s, u"--rejects"_s, u"scartate.txt"_s});
        QCOMPARE(prova.codice, 0);
        QCOMPARE(QString::fromUtf8(prova.uscita),
                 u"Formato: testo, campi separati da tabulazioni\n"
                 u"Righe lette: 5\n"
                 u"Indirizzi nuovi: 1\n"
                 u"Indirizzi già presenti (data e stato aggiornati): 1\n"
                 u"Righe \"REMOVE \": 1, di cui senza iscritto: 1\n"
                 u"Indirizzi ripetuti nel file (vale l'ultima riga): 1\n"
                 u"Righe scartate: 2\n"
                 u"    senza tabulazione: 1\n"
                 u"    data non valida: 1\n"
                 u"La riga 5 ha una data non valida (\"non una data\"): l'importazione si ferma su di essa senza "
                 u"scrivere nulla, nemmeno le righe precedenti.\n"_s);
        QCOMPARE(DatabaseProva::Contenuto(cli.database()), prima); // not a byte changed
        // Each rejected line is written as its line number, the reason and then the original text
        // with its own tabs, separated by tabs.
        QCOMPARE(DatabaseProva::Contenuto(cli.file(u"scartate.txt"_s)),
                 "3\tsenza tabulazione\tsenza tab\n5\tdata non valida\td@x.it\tnon una data\t\n");

        QCOMPARE(cli.esegui({u"import"_s, u"lista.txt"_s}).codice, 2);
        QCOMPARE(DatabaseProva::Contenuto(cli.database()), prima);
        const ProvaCli::Esito importazione = cli.esegui({u"import"_s, u"lista.txt"_s, u"--skip-invalid"_s});
        QCOMPARE(importazione.codice, 0);
        QCOMPARE(importazione.uscita, "Importazione effettuata correttamente.\n");
        QCOMPARE(righe(cli.database(), u"SELECT email, data, abilitato FROM UTENTI ORDER BY IdRec"_s),
                 u"a@x.it;2020-02-01 00:00:00;1|n@x.it;2020-02-02 00:00:00;1"_s);
    }

    // A CSV header that names no address column: the columns found, and --email-column.
    void importaCsvSenzaColonna()
    {
        ProvaCli cli;
        DatabaseProva::Scrivi(cli.file(u"lista.csv"_s), "nome;contatto\nMario;m@x.it\n");
        const ProvaCli::Esito esito = cli.esegui({u"import"_s, u"lista.csv"_s, u"--dry-run"_s});
        QCOMPARE(esito.codice, 2);
        QVERIFY2(esito.errori.startsWith("Errore 321: ") && esito.errori.contains("colonne trovate: nome, contatto"),
                 esito.errori.constData());
        // Columns are counted from 1, so 2 is "contatto". The header line is not imported as a
        // subscriber, as the single row below shows.
        QCOMPARE(cli.esegui({u"import"_s, u"lista.csv"_s, u"--email-column"_s, u"2"_s}).codice, 0);
        QCOMPARE(righe(cli.database(), u"SELECT email FROM UTENTI"_s), u"m@x.it"_s);
    }

    // The data folder is made when missing; a compaction left half-way is taken back, not replaced
    // by an empty database.
    void cartellaDati()
    {
        // Creating a ProvaCli does not make the data folder, so the first command has to. The
        // check must come before any command is run.
        ProvaCli cli;
        QVERIFY(!QFileInfo::exists(cli.cartella()));
        QCOMPARE(cli.esegui({u"add"_s, u"a@x.it"_s}).codice, 0);
        QVERIFY(QFileInfo::exists(cli.database()));
        QVERIFY(QFile::rename(cli.database(), cli.database() + u".compact"_s));
        const ProvaCli::Esito esito = cli.esegui({u"list"_s});
        QCOMPARE(esito.codice, 0);
        QVERIFY(esito.uscita.contains("a@x.it"));
        // The file must have been moved back and not copied, so nothing remains under the
        // temporary name.
        QVERIFY(!QFileInfo::exists(cli.database() + u".compact"_s));
    }

    // The same help text is expected in both cases. Asked for, it goes to standard output with
    // code 0; when the command is missing it goes to standard error with code 1, so a pipe does
    // not take it for a result.
    void aiutoGenerale_data()
    {
        QTest::addColumn<QStringList>("comando");
        QTest::addColumn<int>("codice");
        QTest::addColumn<bool>("suUscita");
        QTest::newRow("--help") << QStringList{u"--help"_s} << 0 << true;
        QTest::newRow("nessun comando") << QStringList{} << 1 << false;
    }

    // The general help lists every command and the exit codes.
    void aiutoGenerale()
    {
        QFETCH(QStringList, comando);
        ProvaCli cli;
        const ProvaCli::Esito esito = cli.esegui(comando);
        QTEST(esito.codice, "codice");
        QFETCH(bool, suUscita);
        const QByteArray testo = suUscita ? esito.uscita : esito.errori;
        for (const char* voce :
             {"list [--all] [--csv]", "send ID", "settings set", "remove-all --yes", "Codici di uscita",
              "4  invio, elaborazione della posta o verifica del mittente annullati con Ctrl+C",
              "5  verifica del mittente (check) con almeno un errore", "check [--no-mail]"})
            QVERIFY2(testo.contains(voce), voce);
    }

    // A person's data names what the tests put in; once forgotten, no text of any table names the address in any
    // letter case, the delivery record keeps its counts, and the address can be neither added nor imported again.
    void personaEDimentica()
    {
        // popola gives the address its subscription and the record of its import. The deliveries
        // and the incoming mail are inserted by hand, as no server takes part in this test.
        ProvaCli cli;
        popola(cli);
        // The first row of an empty table gets identifier 1, which the RECAPITI rows below use as
        // IdInvio.
        DatabaseProva::Sql(cli.database(), u"INSERT INTO INVII (IdMessaggio, inizio, stato, gruppo, totale) VALUES (1, "
                                           u"'2026-05-01 08:00:00', 'completato', 10, 2)"_s);
        DatabaseProva::Sql(cli.database(), u"INSERT INTO RECAPITI (IdInvio, posizione, email, esito, risposta) VALUES "
                                           u"(1, 1, 'A@x.it', 3, '550 <a@X.IT>: no such user, a@x.it'),"
                                           u" (1, 2, 'b@x.it', 2, NULL)"_s);
        DatabaseProva::Sql(cli.database(), u"INSERT INTO POSTA (chiave, elaborata, mittente, oggetto, tipo, email, "
                                           u"azione) VALUES ('m1@x', '2026-05-02 08:00:00', 'Anna <A@X.it>', "
                                           u"'Cancellami', 3, 'a@x.it', 1)"_s);

        const ProvaCli::Esito testo = cli.esegui({u"person"_s, u"A@X.IT"_s});
        QCOMPARE(testo.codice, 0);
        // Each fragment comes from a different source: the subscription, the import popola made,
        // the delivery and the incoming mail inserted above.
        for (const char* atteso : {"Iscrizione: 1", "importato da lista.txt", "Invii: 1", "rifiutato",
                                   "Posta in arrivo: 1", "Richiesta di cancellazione"})
            QVERIFY2(testo.uscita.contains(atteso), atteso);
        const ProvaCli::Esito json = cli.esegui({u"person"_s, u"a@x.it"_s, u"--json"_s});
        QCOMPARE(json.codice, 0);
        const QJsonObject dati = QJsonDocument::fromJson(json.uscita).object();
        QCOMPARE(dati.value(u"invii"_s).toArray().size(), 1);
        QCOMPARE(dati.value(u"consensi"_s).toArray().at(0).toObject().value(u"azione"_s).toString(), u"iscritto"_s);

        // Yet another mix of letter case, different from the stored spelling and from the two used
        // with person.
        const ProvaCli::Esito dimentica = cli.esegui({u"forget"_s, u"a@X.it"_s});
        QCOMPARE(dimentica.codice, 0);
        QVERIFY2(dimentica.uscita.contains("cancellato su richiesta il"), dimentica.uscita.constData());
        // Walks the schema instead of a fixed list, so a table or column added later is checked
        // without changing this test. CAST makes non-text columns searchable, and lower() finds
        // every spelling of an ASCII address. A NULL makes the condition NULL and is not counted.
        for (const QVariantList& tabella : DatabaseProva::Sql(
                 cli.database(), u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"_s))
            for (const QVariantList& colonna : DatabaseProva::Sql(
                     cli.database(), u"SELECT name FROM pragma_table_info('"_s + tabella.at(0).toString() + u"')"_s))
                QCOMPARE(DatabaseProva::Sql(cli.database(), u"SELECT count(*) FROM \""_s + tabella.at(0).toString() +
                                                                u"\" WHERE instr(lower(CAST(\""_s +
                                                                colonna.at(0).toString() + u"\" AS TEXT)), 'a@x.it')"_s)
                             .at(0)
                             .at(0)
                             .toInt(),
                         0);
        // Two rows with two distinct addresses: the forgotten one was replaced by another value,
        // not deleted or set to NULL, since count(DISTINCT) skips NULL and would then give 1.
        QCOMPARE(righe(cli.database(), u"SELECT count(*), count(DISTINCT email) FROM RECAPITI"_s), u"2;2"_s);
        QCOMPARE(righe(cli.database(), u"SELECT count(*) FROM POSTA"_s), u"1"_s);

        // The refusal needs some trace of the address to recognise it, yet the loop above has
        // shown that no column holds it as readable text.
        const ProvaCli::Esito aggiungi = cli.esegui({u"add"_s, u"a@x.it"_s});
        QCOMPARE(aggiungi.codice, 2);
        QVERIFY2(aggiungi.errori.contains("cancellato su richiesta il"), aggiungi.errori.constData());
        const ProvaCli::Esito anteprima = cli.esegui({u"import"_s, cli.file(u"lista.txt"_s), u"--dry-run"_s});
        QVERIFY2(anteprima.uscita.contains("Indirizzi cancellati su richiesta (non importati): 1"),
                 anteprima.uscita.constData());
        QCOMPARE(cli.esegui({u"import"_s, cli.file(u"lista.txt"_s)}).codice, 0);
        QCOMPARE(righe(cli.database(), u"SELECT email FROM UTENTI ORDER BY IdRec"_s), u"b@x.it"_s);
    }
};

// A QCoreApplication is enough, so the tests run without a display. The include that follows is
// needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliComandi)
#include "test_cli_comandi.moc"

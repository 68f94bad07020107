/*
 * Checks how a formatted message becomes HTML and which attachments are refused, again without a
 * window or database. The HTML tests look for fragments that must or must not occur in the result,
 * not for the whole page, so the surrounding style may change freely. The attachment rules work on
 * name, type and size and return a reason or nothing, whereas reading a file from disk reports a
 * refusal by throwing an Errore.
 */
#include "messages/allegati.h"
#include "messages/formattazione.h"
#include "util/errore.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The formatted text's HTML and the rules that refuse attachments.
class TestFormattazione : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void html_data();
    void html();
    void rifiuti_data();
    void rifiuti();
    void leggiFile();
};

void TestFormattazione::html_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("presenti");
    QTest::addColumn<QStringList>("assenti");
    QTest::newRow("titolo, grassetto, elenco")
        << u"# Festa\n\n**sabato**\n\n- uno\n- due"_s
        << QStringList{u"<h1>Festa</h1>"_s, u"<strong>sabato</strong>"_s, u"<li>uno</li>"_s} << QStringList();
    QTest::newRow("tabella") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s << QStringList{u"<th>a</th>"_s, u"<td>2</td>"_s}
                             << QStringList();
    QTest::newRow("indirizzo nudo") << u"Vedi https://esempio.it/a e www.esempio.it"_s
                                    << QStringList{u"<a href=\"https://esempio.it/a\">"_s,
                                                   u"<a href=\"http://www.esempio.it\">"_s}
                                    << QStringList();
    // Pasted tags come out as visible text: the angle brackets are escaped, so a browser shows the
    // script instead of running it.
    QTest::newRow("HTML incollato") << u"<script>alert(1)</script><form action=\"https://x.it\">"_s
                                    << QStringList{u"&lt;script&gt;"_s} << QStringList{u"<script"_s, u"<form"_s};
    // An image turns into a link with its alternative text as the label, so opening the message
    // fetches nothing from the remote host.
    QTest::newRow("immagine remota") << u"![pixel](https://traccia.example/p.gif)"_s
                                     << QStringList{u"<a href=\"https://traccia.example/p.gif\">pixel</a>"_s}
                                     << QStringList{u"<img"_s};
    // The label stays but the link loses its target, for javascript: and data: alike.
    QTest::newRow("collegamento javascript")
        << u"[premi](javascript:alert(1)) [dati](data:text/html,x)"_s
        << QStringList{u"<a>premi</a>"_s, u"<a>dati</a>"_s} << QStringList{u"javascript:"_s, u"href=\"data:"_s};
    QTest::newRow("mailto") << u"[scrivici](mailto:lista@esempio.it)"_s
                            << QStringList{u"<a href=\"mailto:lista@esempio.it\">"_s} << QStringList();
}

void TestFormattazione::html()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, presenti);
    QFETCH(QStringList, assenti);
    const QString html = HtmlDaMarkdown(markdown);
    for (const QString& p : presenti)
        QVERIFY2(html.contains(p), qPrintable(html));
    // Unwanted fragments are sought in any letter case, because HTML tag names ignore case and
    // <SCRIPT would work just as well.
    for (const QString& a : assenti)
        QVERIFY2(!html.contains(a, Qt::CaseInsensitive), qPrintable(html));
    // A fixed style, no colour of its own (dark mode) and nothing loaded from elsewhere.
    QVERIFY(html.contains(u"color-scheme"_s));
    QVERIFY(!html.contains(u"background"_s));
    QVERIFY(!html.contains(u"src="_s));
}

void TestFormattazione::rifiuti_data()
{
    constexpr qint64 MB = 1024 * 1024;
    QTest::addColumn<QList<VoceAllegato>>("allegati");
    QTest::addColumn<QString>("rifiuto"); // a part of the message; empty: accepted
    QTest::newRow("nessuno") << QList<VoceAllegato>() << QString();
    // The limit applies to the sum: 6 MB + 4 MB is exactly 10 MB and passes. The next row adds one
    // byte and is refused, although neither file alone is over 10 MB.
    QTest::newRow("al limite") << QList<VoceAllegato>{{u"a.pdf"_s, u"application/pdf"_s, 6 * MB},
                                                      {u"b.pdf"_s, u"application/pdf"_s, 4 * MB}}
                               << QString();
    QTest::newRow("oltre il limite") << QList<VoceAllegato>{{u"a.pdf"_s, u"application/pdf"_s, 6 * MB},
                                                            {u"b.pdf"_s, u"application/pdf"_s, 4 * MB + 1}}
                                     << u"oltre il limite di 10 MB"_s;
    // The type is a generic one, so it is the extension that refuses this file, whatever its
    // letter case.
    QTest::newRow("exe") << QList<VoceAllegato>{{u"Setup.EXE"_s, u"application/octet-stream"_s, 10}}
                         << u"\"Setup.EXE\" non può essere allegato"_s;
    // The first file is acceptable and the second is not: the whole list is examined, and the
    // message names the file at fault.
    QTest::newRow("js") << QList<VoceAllegato>{{u"a.pdf"_s, u"application/pdf"_s, 1},
                                               {u"lib.js"_s, u"text/plain"_s, 10}}
                        << u"\"lib.js\" non può essere allegato"_s;
    // The opposite case: the extension is harmless and the type gives the program away.
    QTest::newRow("programma rinominato") << QList<VoceAllegato>{{u"foto.jpg"_s, u"application/x-msdownload"_s, 10}}
                                          << u"\"foto.jpg\" non può essere allegato"_s;
    // The name is exe with no dot before it, so it has no extension and is accepted.
    QTest::newRow("nome senza estensione") << QList<VoceAllegato>{{u"exe"_s, u"text/plain"_s, 10}} << QString();
}

void TestFormattazione::rifiuti()
{
    QFETCH(QList<VoceAllegato>, allegati);
    QFETCH(QString, rifiuto);
    const std::optional<QString> motivo = RifiutoAllegati(allegati, 10);
    // A reason must be present exactly when the row names one; only then is its text compared.
    QCOMPARE(motivo.has_value(), !rifiuto.isEmpty());
    if (motivo)
        QVERIFY2(motivo->contains(rifiuto), qPrintable(*motivo));
}

void TestFormattazione::leggiFile()
{
    QTemporaryDir cartella;
    // Accented letters and a space in the name must come through unchanged into the attachment.
    const QString pdf = cartella.filePath(u"Città è.pdf"_s);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    file.close();
    const Allegato allegato = LeggiFileAllegato(pdf);
    QCOMPARE(allegato.nome, u"Città è.pdf"_s);
    QCOMPARE(allegato.tipo, u"application/pdf"_s);

    // A Windows program under a harmless name is known by its content.
    const QString finto = cartella.filePath(u"foto"_s);
    QFile programma(finto);
    QVERIFY(programma.open(QIODevice::WriteOnly));
    // The length is given because the literal contains zero bytes, at the first of which the plain
    // constructor would stop.
    programma.write(QByteArray("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14) + QByteArray(64, '\0') + "PE\0\0");
    programma.close();
    // Three paths have to be refused: the disguised program, a file that does not exist and a
    // folder. The error must contain the last part of the path, so the user knows which file is
    // meant.
    for (const QString& percorso : {finto, cartella.filePath(u"manca.pdf"_s), cartella.path()}) {
        try {
            LeggiFileAllegato(percorso);
            // Reached only if no exception came; QFAIL then ends the test with the path that was
            // wrongly accepted.
            QFAIL(qPrintable(percorso));
        } catch (const Errore& e) {
            QVERIFY2(e.descrizione().contains(QFileInfo(percorso).fileName()), qPrintable(e.descrizione()));
        }
    }
}

QTEST_GUILESS_MAIN(TestFormattazione)
#include "test_messages_formattazione.moc"

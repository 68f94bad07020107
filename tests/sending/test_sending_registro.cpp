#include "store/connessione.h"
#include "store/invii/registro.h"

#include "bancoinvio.h"

using namespace Qt::StringLiterals;

// The send through the delivery record, against a real server: each recipient's outcome, the count of the
// served, and taking a send up again after a cancel or a stop.
class TestRegistro : public QObject, protected BancoInvio
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void rifiutiPerDestinatario();
    void nessunServitoNonSegnaInviato();
    void ripresaDopoAnnullo_data();
    void ripresaDopoAnnullo();
    void ripresaDopoErrore();
    void reinvioAiNonServiti();
    void nienteDaRiprendere();
    void reinvioDaInvioInterrotto();
    void cancellazioneMessaggio();
    void potatura();

private:
    // Groups of 2 unless said otherwise.
    int prepara(const QStringList& indirizzi, int gruppo = 2) { return BancoInvio::prepara(indirizzi, gruppo); }
    // The recipients of the latest send with their outcome, "address esito codice", in order.
    QStringList esiti() const;
};

void TestRegistro::init()
{
    apri();
}

void TestRegistro::cleanup()
{
    chiudi();
}

QStringList TestRegistro::esiti() const
{
    QStringList righe;
    for (const QVariantList& r : m_db->sql(u"SELECT email, esito, coalesce(codice, 0) FROM RECAPITI WHERE IdInvio = "
                                           u"(SELECT max(IdRec) FROM INVII) ORDER BY posizione"_s))
        righe << r[0].toString() + u' ' + r[1].toString() + u' ' + r[2].toString();
    return righe;
}

// One refused recipient no longer costs its group: the others get the mail, the refused ones are in the
// record and the log with the server's code, and only the served are counted.
void TestRegistro::rifiutiPerDestinatario()
{
    const int id = prepara({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s});
    // c and d make a group of two refused recipients: that group alone is an error and a question. e is refused
    // for now on its own: recorded so, while f gets the mail.
    QVERIFY(avvia({u"--rifiuta-rcpt"_s, u"b@x.it"_s, u"--rifiuta-rcpt"_s, u"c@x.it"_s, u"--rifiuta-rcpt"_s, u"d@x.it"_s,
                   u"--rinvia-rcpt"_s, u"e@x.it"_s}));
    m_interazione->rispondi(Risposta::Ok); // the error box of the refused group
    m_interazione->rispondi(Risposta::Si); // go on
    invia(id);

    QCOMPARE(ricevuti(), (QStringList{u"a@x.it"_s, u"f@x.it"_s}));
    QCOMPARE(esiti(), (QStringList{u"a@x.it 2 0"_s, u"b@x.it 3 550"_s, u"c@x.it 3 550"_s, u"d@x.it 3 550"_s,
                                   u"e@x.it 4 450"_s, u"f@x.it 2 0"_s}));
    const QString log = m_db->logInvio();
    QVERIFY(log.contains(u"EMAIL RIFIUTATA DAL SERVER! b@x.it: 550 5.1.1 Destinatario rifiutato: b@x.it\r\n"_s));
    QVERIFY(log.contains(u"EMAIL RIFIUTATA DAL SERVER! e@x.it: 450 4.2.1 Casella occupata: e@x.it\r\n"_s));
    QVERIFY(log.contains(u"#### MotorePosta_Errore(): 550: "_s));
    QVERIFY(log.contains(u"Operazione di invio completato. Invio effettuato a n. 2 email."_s));
    QCOMPARE(m_interazione->titoliETesti().count(u"Conferma | Si desidera continuare l'invio?"_s), 1);
    // The closing box says how many the server refused, for good or for now, and where to see them.
    QVERIFY(m_interazione->titoliETesti().contains(
        u"Invio | Operazione di invio completato. Invio effettuato a n. 2 email.\n"
        u"Rifiutati dal server: 4. Dettagli in File → Esito invii."_s));
    QCOMPARE(m_db->inviato(id), 1);

    const auto registrato = RegistroInvii::Leggi(m_db->percorso, 1);
    QVERIFY(registrato);
    QCOMPARE(registrato->stato, RegistroInvii::Stato::Completato);
    QCOMPARE(registrato->conteggi.accettati, 2);
    QCOMPARE(registrato->conteggi.rifiutati, 3);
    QCOMPARE(registrato->conteggi.temporanei, 1);
    QCOMPARE(RegistroInvii::Rifiutati(m_db->percorso, 1).size(), size_t(4));
}

void TestRegistro::nessunServitoNonSegnaInviato()
{
    const int id = prepara({u"a@x.it"_s});
    QVERIFY(avvia({u"--rifiuta-rcpt"_s, u"a@x.it"_s}));
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(Risposta::Si);
    invia(id);
    QVERIFY(m_db->logInvio().contains(u"Invio effettuato a n. 0 email."_s));
    QCOMPARE(m_db->inviato(id), 0);
}

void TestRegistro::ripresaDopoAnnullo_data()
{
    QTest::addColumn<int>("scelta"); // the button: 0 "Riprendi", 1 "Invia di nuovo a tutti", 2 "Annulla" (Esc)
    QTest::newRow("Riprendi") << 0;
    QTest::newRow("Invia di nuovo a tutti") << 1;
    QTest::newRow("Annulla") << 2;
}

// A cancelled send, sent again, asks how to go on, naming the message and how many have it already. Taken up, it
// reaches the rest and nobody twice; sent again to all, the served get it a second time, as the question said;
// cancelled, nothing moves.
void TestRegistro::ripresaDopoAnnullo()
{
    QFETCH(int, scelta);
    const QStringList tutti{u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s};
    const int id = prepara(tutti, 1);
    QVERIFY(avvia());
    m_interazione->azzera();
    m_invio->setIntervallo(400); // the cancel lands in a pause, well before the last group
    m_invio->ProceduraInvio(id, ModoInvio::Nuovo);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->messaggi().size() >= 2, 20000);
    m_finestre->annulla(*m_invio);
    m_invio->setIntervallo(1);
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 20000);
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->stato, RegistroInvii::Stato::Annullato);
    QStringList primaParte = ricevuti();
    const QString serviti = QString::number(primaParte.size());
    const QString logPrima = m_db->logInvio();

    m_interazione->azzera();
    m_interazione->rispondiScelta(scelta);
    m_invio->ProceduraInvio(id, ModoInvio::Chiedi);
    const InterazioneScriptata::Richiesta domanda = m_interazione->richieste().first();
    QCOMPARE(domanda.titolo, u"Riprendi invio"_s);
    QCOMPARE(domanda.testo, u"L'invio del messaggio \"Notizie\" iniziato il "_s +
                                RegistroInvii::Leggi(m_db->percorso, 1)->inizio.toString(u"dd/MM/yyyy hh:mm"_s) +
                                u" non è stato completato: serviti "_s + serviti +
                                u" destinatari su 5.\n\nRiprendi: l'invio prosegue con i destinatari non ancora "
                                u"serviti.\nInvia di nuovo a tutti: un nuovo invio a tutti gli iscritti abilitati; i "
                                u"destinatari già serviti ("_s +
                                serviti + u") riceveranno il messaggio una seconda volta."_s);
    QCOMPARE(domanda.scelte,
             (QStringList{u"Riprendi"_s, u"Invia di nuovo a tutti (già serviti: "_s + serviti + u')', u"Annulla"_s}));
    if (scelta == 2) {
        QCOMPARE(m_interazione->richieste().size(), 1);
        QVERIFY(!m_invio->InCorso());
        QCOMPARE(m_db->logInvio(), logPrima);
        QCOMPARE(RegistroInvii::Elenco(m_db->percorso).size(), size_t(1));
        QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->stato, RegistroInvii::Stato::Annullato);
        QCOMPARE(ricevuti(), primaParte);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(finito(), 20000);
    QStringList attesi = tutti;
    if (scelta == 1) {
        attesi += primaParte;
        attesi.sort();
    }
    QCOMPARE(ricevuti(), attesi);
    // Taken up: the same send; sent again: a new one beside the cancelled.
    QCOMPARE(RegistroInvii::Elenco(m_db->percorso).size(), size_t(scelta == 0 ? 1 : 2));
    QCOMPARE(RegistroInvii::Elenco(m_db->percorso).front().stato, RegistroInvii::Stato::Completato);
    QVERIFY(m_db->logInvio().contains(u"Invio effettuato a n. 5 email."_s));
}

// A send stopped on an error takes up after the group that failed, whose refusal was final.
void TestRegistro::ripresaDopoErrore()
{
    const int id = prepara({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s, u"d@x.it"_s, u"e@x.it"_s, u"f@x.it"_s}, 2);
    QVERIFY(avvia(ServerSmtp::risposta(u"fine"_s, 554) + ServerSmtp::solo({2})));
    m_interazione->rispondi(Risposta::Ok);
    m_interazione->rispondi(Risposta::No); // stop at the failed group
    invia(id);
    QCOMPARE(RegistroInvii::Leggi(m_db->percorso, 1)->stato, RegistroInvii::Stato::Fermato);
    QCOMPARE(ricevuti(), (QStringList{u"a@x.it"_s, u"b@x.it"_s}));
    QCOMPARE(m_db->inviato(id), 0);

    QCOMPARE(esiti(), (QStringList{u"a@x.it 2 0"_s, u"b@x.it 2 0"_s, u"c@x.it 3 554"_s, u"d@x.it 3 554"_s,
                                   u"e@x.it 0 0"_s, u"f@x.it 0 0"_s}));

    m_finestre->percentuali.clear();
    invia(id, ModoInvio::Riprendi);
    // The progress starts from the 4 of 6 already served or refused, not from 0 %.
    QCOMPARE(m_finestre->percentuali, (QList<int>{67, 100}));
    QCOMPARE(m_interazione->titoliETesti().first(),
             u"Invio | Operazione di invio completato. Invio effettuato a n. 4 email.\n"
             u"Rifiutati dal server: 2. Dettagli in File → Esito invii."_s);
    QCOMPARE(ricevuti(), (QStringList{u"a@x.it"_s, u"b@x.it"_s, u"e@x.it"_s, u"f@x.it"_s}));
    QCOMPARE(esiti(), (QStringList{u"a@x.it 2 0"_s, u"b@x.it 2 0"_s, u"c@x.it 3 554"_s, u"d@x.it 3 554"_s,
                                   u"e@x.it 2 0"_s, u"f@x.it 2 0"_s}));
    QCOMPARE(m_db->inviato(id), 1);
}

void TestRegistro::reinvioAiNonServiti()
{
    const int id = prepara({u"a@x.it"_s, u"b@x.it"_s, u"c@x.it"_s}, 3);
    QVERIFY(avvia({u"--rinvia-rcpt"_s, u"b@x.it"_s}));
    invia(id);
    QCOMPARE(ricevuti(), (QStringList{u"a@x.it"_s, u"c@x.it"_s}));

    QVERIFY(avvia());
    invia(id, ModoInvio::NonServiti);
    QCOMPARE(ricevuti(), QStringList{u"b@x.it"_s});
    QCOMPARE(esiti(), QStringList{u"b@x.it 2 0"_s});
    QVERIFY(m_db->logInvio().contains(u"Invio effettuato a n. 1 email."_s));
}

// Nothing to resume, nobody left to serve: a clear error, and no new send in the record.
void TestRegistro::nienteDaRiprendere()
{
    const int id = prepara({u"a@x.it"_s});
    QVERIFY(avvia());
    invia(id);
    for (const ModoInvio modo : {ModoInvio::Riprendi, ModoInvio::NonServiti}) {
        try {
            m_invio->ProceduraInvio(id, modo);
            QFAIL("no error");
        } catch (const Errore& e) {
            QCOMPARE(e.numero(), NumeroErrore::NessunInvioDaRiprendere);
            QVERIFY(e.descrizione().contains(u"\"Notizie\""_s));
        }
    }
    QCOMPARE(RegistroInvii::Elenco(m_db->percorso).size(), size_t(1));
    QCOMPARE(ricevuti(), QStringList{u"a@x.it"_s});
}

// A send cut short (still "in corso", carried on by no copy) is taken up by a resume: a resend from it would leave
// it "in corso", for the next start to offer again.
void TestRegistro::reinvioDaInvioInterrotto()
{
    const int id = prepara({u"a@x.it"_s, u"b@x.it"_s});
    const QDateTime inizio = QDateTime::currentDateTime();
    const qint64 interrotto = RegistroInvii::NuovoInvio(m_db->percorso, id, inizio, 2);
    {
        Connessione registro(m_db->percorso);
        RegistroInvii::SegnaGruppo(registro, interrotto, {}, {}, {1, 2}, 1, inizio);
    }
    QVERIFY(avvia());
    try {
        m_invio->ProceduraInvio(id, ModoInvio::NonServiti);
        QFAIL("no error");
    } catch (const Errore& e) {
        QCOMPARE(e.numero(), NumeroErrore::NessunInvioDaRiprendere);
        QCOMPARE(e.descrizione(), u"L'ultimo invio del messaggio \"Notizie\" si è interrotto: va ripreso, non "
                                  u"reinviato ai non serviti. Messaggio non inviato."_s);
    }
    QCOMPARE(RegistroInvii::Elenco(m_db->percorso).size(), size_t(1));
    QVERIFY(ricevuti().isEmpty());

    invia(id, ModoInvio::Riprendi);
    QCOMPARE(ricevuti(), (QStringList{u"a@x.it"_s, u"b@x.it"_s}));
}

void TestRegistro::cancellazioneMessaggio()
{
    const int id = prepara({u"a@x.it"_s});
    QVERIFY(avvia());
    invia(id);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM MAILINVIATE"_s)[0][0].toInt(), 1);
    modDataBase::CancellaMessaggio(m_db->percorso, id);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM INVII"_s)[0][0].toInt(), 0);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM RECAPITI"_s)[0][0].toInt(), 0);
    QCOMPARE(m_db->sql(u"SELECT count(*) FROM MAILINVIATE"_s)[0][0].toInt(), 0);
}

// What the record forgets at the end of a send: the accepted recipients of all but the latest sends, and the
// Message-IDs of sends that ended over a month before; the counts and the refused stay.
void TestRegistro::potatura()
{
    using namespace RegistroInvii;
    const int id = prepara({u"a@x.it"_s, u"b@x.it"_s});
    Connessione registro(m_db->percorso);
    const QDateTime inizio(QDate(2026, 1, 1), QTime(9, 0));
    const std::vector<int> giorni{0, 40, 41, 42};
    for (size_t i = 0; i < giorni.size(); ++i) {
        const QDateTime ora = inizio.addDays(giorni[i]);
        const qint64 invio = NuovoInvio(m_db->percorso, id, ora, 2);
        SegnaGruppo(registro, invio, {}, {}, {1, 2}, 1, ora, u"m"_s + QString::number(i) + u"@x.it"_s);
        Chiudi(registro, invio, Stato::Completato, ora,
               {{1, Esito::Accettato, 250, QString(), ora}, {2, Esito::Rifiutato, 550, u"no"_s, ora}});
    }
    QCOMPARE(m_db->sql(u"SELECT messageId FROM MAILINVIATE ORDER BY IdInvio"_s),
             (QList<QVariantList>{{u"m1@x.it"_s}, {u"m2@x.it"_s}, {u"m3@x.it"_s}}));
    QCOMPARE(InvioDellaMail(registro, u"m3@x.it"_s), std::optional<MailInviata>({4, 1}));
    QCOMPARE(InvioDellaMail(registro, u"m0@x.it"_s), std::nullopt);
    QCOMPARE(m_db->sql(u"SELECT IdInvio, count(*) FROM RECAPITI GROUP BY IdInvio"_s),
             (QList<QVariantList>{{1, 1}, {2, 2}, {3, 2}, {4, 2}}));
    QCOMPARE(m_db->sql(u"SELECT accettati, rifiutati FROM INVII WHERE IdRec = 1"_s), (QList<QVariantList>{{1, 1}}));
}

QTEST_GUILESS_MAIN(TestRegistro)
#include "test_sending_registro.moc"

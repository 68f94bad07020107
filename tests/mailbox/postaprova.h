#pragma once

#include "databaseprova.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The mails of tests/mailbox/posta, written to the list's address ListaProva.
inline const QString ListaProva = QStringLiteral("lista@nembrola.example");

inline QByteArray MailProva(const QString& nome)
{
    return DatabaseProva::Contenuto(QStringLiteral(NEMBROLA_POSTA_PROVA) + u'/' + nome);
}

// The addresses of the subscribers enabled (or disabled), in order.
inline QStringList IndirizziProva(const DatabaseProva& db, bool abilitati)
{
    QStringList uscita;
    for (const QVariantList& r : db.sql(QStringLiteral("SELECT email FROM UTENTI WHERE abilitato = ") +
                                        (abilitati ? u'1' : u'0') + QStringLiteral(" ORDER BY email")))
        uscita << r.at(0).toString();
    return uscita;
}

// A send that ended at `fine`, whose e-mail (group 1, Message-ID `messageId` when given) went to `indirizzi`:
// a bounce acts only on a recipient of a recent send. Returns the send's id.
inline qint64 InvioProva(const DatabaseProva& db, const QStringList& indirizzi,
                         const QString& fine = QStringLiteral("2024-12-09 08:00:00"), const QString& messageId = {})
{
    db.sql(QStringLiteral("INSERT INTO INVII (IdMessaggio, inizio, fine, stato, gruppo) VALUES (1, '") + fine +
           QStringLiteral("', '") + fine + QStringLiteral("', 'completato', 10)"));
    const qint64 id = db.sql(QStringLiteral("SELECT max(IdRec) FROM INVII")).at(0).at(0).toLongLong();
    for (qsizetype i = 0; i < indirizzi.size(); ++i)
        db.sql(QStringLiteral("INSERT INTO RECAPITI (IdInvio, posizione, email, gruppo, esito) VALUES (") +
               QString::number(id) + u',' + QString::number(i + 1) + QStringLiteral(", '") + indirizzi.at(i) +
               QStringLiteral("', 1, 2)"));
    if (!messageId.isEmpty())
        db.sql(QStringLiteral("INSERT INTO MAILINVIATE (messageId, IdInvio, gruppo) VALUES ('") + messageId +
               QStringLiteral("', ") + QString::number(id) + QStringLiteral(", 1)"));
    return id;
}

// Every subscriber of the list, as the recipients of a recent send.
inline qint64 InvioATutti(const DatabaseProva& db)
{
    QStringList indirizzi;
    for (const QVariantList& r : db.sql(QStringLiteral("SELECT email FROM UTENTI ORDER BY IdRec")))
        indirizzi << r.at(0).toString();
    return InvioProva(db, indirizzi);
}

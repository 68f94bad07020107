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

#pragma once

#include "store/connessione.h"
#include "store/moddatabase.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariant>

#include <initializer_list>

// A fresh dati.mdb in a temporary folder, with rows written straight into the table so that a test
// can hold any flag a file edited by other means might hold (2, NULL).
struct IscrittoProva
{
    QString email;
    QString data = QStringLiteral("2005-01-01 00:00:00");
    QVariant abilitato = 1; // a null QVariant writes NULL
};

class DatabaseProva
{
public:
    DatabaseProva()
    {
        m_percorso = modDataBase::PercorsoDatabase(m_cartella.path());
        modDataBase::CreaDatabase(m_percorso);
    }

    const QString& percorso() const { return m_percorso; }
    QString cartella() const { return m_cartella.path(); }

    void aggiungi(std::initializer_list<IscrittoProva> iscritti) const
    {
        Connessione c(m_percorso);
        for (const IscrittoProva& i : iscritti) {
            Istruzione s = c.prepara("INSERT INTO UTENTI (email, dominio, data, abilitato) VALUES (?, ?, ?, ?)");
            s.lega(1, i.email).lega(2, i.email.section(QLatin1Char('@'), 1)).lega(3, i.data);
            if (i.abilitato.isNull())
                s.legaNull(4);
            else
                s.lega(4, i.abilitato.toLongLong());
            s.passo();
        }
    }

private:
    QTemporaryDir m_cartella;
    QString m_percorso;
};

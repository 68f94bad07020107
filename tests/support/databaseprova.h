#pragma once

#include "store/connessione.h"
#include "store/manutenzione.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <sqlite3.h>

#include <initializer_list>

// A subscriber row written straight into the table, so that a test can hold any flag a file edited
// by other means might hold (2, NULL).
struct IscrittoProva
{
    QString email;
    QString data = QStringLiteral("2005-01-01 00:00:00");
    QVariant abilitato = 1; // a null QVariant writes NULL
};

// A fresh dati.mdb in a temporary folder of its own, and a way to look at it with plain sqlite3
// (no layer of ours, no collation registered), the way the sqlite3 shell sees the file.
class DatabaseProva
{
public:
    explicit DatabaseProva(bool crea = true)
    {
        percorso = m_cartella.filePath(QStringLiteral("dati.mdb"));
        if (crea)
            modDataBase::CreaDatabase(percorso);
    }

    QString cartella() const { return m_cartella.path(); }
    QString file(const QString& nome) const { return m_cartella.filePath(nome); }

    void aggiungi(std::initializer_list<IscrittoProva> iscritti) const
    {
        Connessione c(percorso);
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

    // Runs `testo` and returns its rows; a failure returns the error text as the only cell.
    QList<QVariantList> sql(const QString& testo) const { return Sql(percorso, testo); }
    // The subscribers in IdRec order, each as "email|dominio|data|abilitato".
    QStringList iscritti() const
    {
        QStringList testo;
        for (const QVariantList& r :
             sql(QStringLiteral("SELECT email, dominio, data, abilitato FROM UTENTI ORDER BY IdRec"))) {
            QStringList celle;
            for (const QVariant& v : r)
                celle << v.toString();
            testo << celle.join(QLatin1Char('|'));
        }
        return testo;
    }
    // What a send left: its log beside the database, and the message's "sent" flag.
    QString logInvio() const { return QString::fromUtf8(Contenuto(file(QStringLiteral("invio.txt")))); }
    int inviato(int id) const
    {
        return sql(QStringLiteral("SELECT inviato FROM MAIL WHERE IdRec = ") + QString::number(id))[0][0].toInt();
    }

    static QList<QVariantList> Sql(const QString& file, const QString& testo)
    {
        QList<QVariantList> righe;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            righe.append({QString::fromUtf8(sqlite3_errmsg(db))});
            sqlite3_close(db);
            return righe;
        }
        sqlite3_stmt* stmt = nullptr;
        const QByteArray utf8 = testo.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            righe.append({QString::fromUtf8(sqlite3_errmsg(db))});
            sqlite3_close(db);
            return righe;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QVariantList riga;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_NULL:
                    riga.append(QVariant());
                    break;
                case SQLITE_INTEGER:
                    riga.append(qlonglong(sqlite3_column_int64(stmt, c)));
                    break;
                default:
                    riga.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
                }
            }
            righe.append(riga);
        }
        if (rc != SQLITE_DONE)
            righe.append({QString::fromUtf8(sqlite3_errmsg(db))});
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return righe;
    }

    static QByteArray Contenuto(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void Scrivi(const QString& file, const QByteArray& byte)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(byte);
    }

    QString percorso;

private:
    QTemporaryDir m_cartella;
};

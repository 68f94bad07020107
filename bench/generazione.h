#pragma once

#include "store/connessione.h"
#include "store/manutenzione.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <sqlite3.h>

#include <cstdio>

// Data shared by the benchmarks. Everything is derived from the row number alone, so every run and
// every machine gets the same rows.

// A database of `quanti` subscribers with scrambled addresses over 997 domains and one date 97 s
// apart each; one in ten is disabled unless `tuttiAbilitati`.
inline void creaIscritti(const QString& percorso, int quanti, bool tuttiAbilitati = false)
{
    using namespace Qt::StringLiterals;
    modDataBase::CreaDatabase(percorso);
    Connessione c(percorso);
    Transazione t(c);
    Istruzione s = c.prepara("INSERT INTO UTENTI (email, dominio, data, abilitato, nome) VALUES (?, ?, ?, ?, ?)");
    const QDateTime inizio(QDate(2003, 1, 1), QTime(8, 0), Qt::UTC);
    // Names in several scripts, one subscriber in five without.
    const QString nomi[] = {u"Marco"_s, u"Élodie"_s, u"Σωκράτης"_s, u"张伟"_s,
                            u"Zoë"_s,   u"Chiara"_s, u"D'Angelo"_s, u"luca"_s};
    for (int i = 0; i < quanti; ++i) {
        // Addresses in a scrambled order, so the index and the sort do real work.
        const quint32 k = quint32(i) * 2654435761u;
        const QString dominio = u"dominio"_s + QString::number(k % 997) + u".it"_s;
        s.lega(1, u"iscritto"_s + QString::number(k, 36) + u'@' + dominio)
            .lega(2, dominio)
            .lega(3, inizio.addSecs(qint64(i) * 97))
            .lega(4, qint64(tuttiAbilitati || i % 10 != 0 ? 1 : 0))
            .lega(5, i % 5 == 0 ? QString() : nomi[k % 8] + u" Rossi"_s + QString::number(k % 50000));
        s.passo();
        s.azzera();
    }
    t.conferma();
}

// The baseline of the list fill: the same SELECT stepped through with the C API, every column read as
// text. Milliseconds.
inline double selectNudo(const QString& percorso, const char* sql)
{
    QElapsedTimer tempo;
    tempo.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(percorso.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    qint64 byte = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int col = 0; col < sqlite3_column_count(s); ++col) {
            sqlite3_column_text(s, col);
            byte += sqlite3_column_bytes(s, col);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    const double ms = double(tempo.nsecsElapsed()) / 1e6;
    // Reading the counter keeps the loop from being optimised away.
    if (byte == 0)
        std::puts("(nessun dato)");
    return ms;
}

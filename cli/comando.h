#pragma once

#include "cli/uscita.h"

#include "util/orologio.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ArchivioImpostazioni;
class Errore;
class UsoCartella;

// What every command of nembrola-cli shares: its arguments, where it works, its row in the table of commands.
// Each area's file exports its rows; comandi.cpp reads the command line and runs the row it names.

// A command line that cannot be run as written.
struct ErroreUso
{
    QString testo;
};

// The options and arguments of one command.
struct Argomenti
{
    QStringList posizionali;
    QHash<QString, QString> valori;           // the last value of each option
    QHash<QString, QStringList> tuttiIValori; // every value of each option, in order, for those that repeat
    QSet<QString> interruttori;
    bool aiuto = false;

    bool ha(const QString& nome) const { return interruttori.contains(nome) || valori.contains(nome); }
    QString valore(const QString& nome) const { return valori.value(nome); }
};

// Where the command works: the data folder, made ready on first use, and the settings store.
class Ambiente
{
public:
    Ambiente();
    ~Ambiente();
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

    QString cartellaDati;
    QString fileImpostazioni; // empty: the user's own store
    Orologio orologio;

    // The database path, after the same steps as the window program's start-up.
    const QString& database();
    UsoCartella& uso();
    ArchivioImpostazioni& impostazioni();

private:
    QString m_database;
    std::unique_ptr<UsoCartella> m_uso;
    std::unique_ptr<ArchivioImpostazioni> m_impostazioni;
};

struct Comando
{
    QString nome;
    QString sintassi;
    QString descrizione;
    QStringList interruttori; // options without a value
    QStringList conValore;    // options followed by a value
    int minimoArgomenti;
    int massimoArgomenti;
    std::function<int(const Argomenti&, Ambiente&)> esegui;
};

// Each area's rows of the table of commands, in the order of the general help.
QList<Comando> ComandiIscritti();
QList<Comando> ComandiMessaggi();
QList<Comando> ComandiInvio();
QList<Comando> ComandiImpostazioni();
QList<Comando> ComandiPosta();
QList<Comando> ComandiVerifica();

void scriviUscita(const QString& testo);
// A whole number above 0, else a usage error naming `cosa`.
int numeroPositivo(const QString& testo, const QString& cosa);
// A message's identifier as typed.
int idMessaggio(const QString& testo);
Errore erroreLettura(const QString& percorso, int numeroErrno);
// A file named on the command line is where the user is: the data steps make the data folder
// current, so the name is made absolute before them.
QString fuoriDallaCartellaDati(const QString& file);

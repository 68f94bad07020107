#pragma once

#include "databaseprova.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs nembrola-cli on a data folder and a settings file of its own, in a temporary folder, which is
// also the current folder of the program.
class ProvaCli
{
public:
    struct Esito
    {
        int codice = -1;
        QByteArray uscita;
        QByteArray errori;
    };

    QString cartella() const { return m_dir.filePath(QStringLiteral("dati")); }
    QString database() const { return cartella() + QStringLiteral("/dati.mdb"); }
    QString impostazioni() const { return m_dir.filePath(QStringLiteral("impostazioni.ini")); }
    QString file(const QString& nome) const { return m_dir.filePath(nome); }
    // What a send left: its log in the data folder, and the "sent" flag of a message as text.
    QString logInvio() const
    {
        return QString::fromUtf8(DatabaseProva::Contenuto(cartella() + QStringLiteral("/invio.txt")));
    }
    QString inviato(int id = 1) const
    {
        return DatabaseProva::Sql(database(),
                                  QStringLiteral("SELECT inviato FROM MAIL WHERE IdRec = ") + QString::number(id))
            .value(0)
            .value(0)
            .toString();
    }

    // The general options first, then the command line given.
    QStringList argomenti(const QStringList& comando) const
    {
        return QStringList{QStringLiteral("--data-dir"), cartella(), QStringLiteral("--settings"), impostazioni()} +
               comando;
    }

    void prepara(QProcess& processo, const QStringList& comando) const
    {
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        for (auto it = m_ambiente.cbegin(); it != m_ambiente.cend(); ++it)
            ambiente.insert(it.key(), it.value());
        processo.setProcessEnvironment(ambiente);
        processo.setProgram(QStringLiteral(NEMBROLA_CLI));
        processo.setWorkingDirectory(m_dir.path()); // where relative file names are
        processo.setArguments(argomenti(comando));
    }

    // Runs to the end; `ingresso` goes to standard input, which is then closed.
    Esito esegui(const QStringList& comando, const QByteArray& ingresso = {}) const
    {
        QProcess processo;
        prepara(processo, comando);
        processo.start();
        Esito esito;
        if (!processo.waitForStarted(10000))
            return esito;
        processo.write(ingresso);
        processo.closeWriteChannel();
        if (!processo.waitForFinished(120000)) {
            processo.kill();
            processo.waitForFinished();
            return esito;
        }
        esito.uscita = processo.readAllStandardOutput();
        esito.errori = processo.readAllStandardError();
        esito.codice = processo.exitStatus() == QProcess::NormalExit ? processo.exitCode() : -1;
        return esito;
    }

    void impostaAmbiente(const QString& nome, const QString& valore) { m_ambiente.insert(nome, valore); }

private:
    QTemporaryDir m_dir;
    QHash<QString, QString> m_ambiente;
};

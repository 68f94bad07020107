#pragma once

#include <QByteArray>
#include <QString>

// Writes a file whole or not at all: the bytes go to a new file beside it, flushed to the disk and renamed over
// it when confirmed, so that a failed write leaves an older file as it was. Every failure is error 75 with the
// cause in Italian ("Impossibile scrivere il file X: disco pieno.").
class ScritturaFile
{
public:
    enum class Accesso {
        Predefinito, // an existing file keeps its permissions, a new one gets the usual ones (the umask's)
        Privato      // for its owner alone, 0600
    };
    explicit ScritturaFile(QString destinazione, Accesso accesso = Accesso::Predefinito);
    // Without conferma() the destination stays as it was.
    ~ScritturaFile();
    ScritturaFile(const ScritturaFile&) = delete;
    ScritturaFile& operator=(const ScritturaFile&) = delete;

    void scrivi(QByteArrayView byte);
    void conferma();

private:
    [[noreturn]] void fallisci(int numeroErrno);
    void svuota();

    QString m_destinazione;
    QByteArray m_provvisorio; // the new file's name, encoded
    QByteArray m_attesa;      // bytes not yet written
    int m_fd = -1;
};

void ScriviFileIntero(const QString& destinazione, const QByteArray& byte,
                      ScritturaFile::Accesso accesso = ScritturaFile::Accesso::Predefinito);

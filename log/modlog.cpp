#include "log/modlog.h"

#include "util/cartelladati.h"
#include "util/filesistema.h"
#include "util/qvutilita.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString ModLog::FileLog() const
{
    // Not AggiungiSepDir: it trims, and a folder whose name begins or ends with a blank is another folder.
    return FileNellaCartella(m_cartella, u"invio.txt"_s);
}

void ModLog::CancellaLog() const
{
    QFile::remove(FileLog());
}

void ModLog::AggiungiLog(const QString& testo) const
{
    QString voce = testo;
    voce.replace(u';', u"\r\n"_s);
    voce += u"\r\n"_s;
    const QByteArray dati = voce.toUtf8();

    // Opened and closed for every entry so that the user can read the log while a send is running. It lists
    // the addresses of the send: it is its owner's alone, like the database.
    const int fd = ApriFilePrivato(FileLog(), O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    // A short write (disk full) would leave half an entry: take it back so the entry is dropped whole.
    const qint64 dimensione = file.size();
    if (file.write(dati) != dati.size() || !file.flush())
        file.resize(dimensione);
    file.close();
}

void ModLog::VisualizzaLog(Interazione& interazione) const
{
    qvUtilita(interazione).EseguiEx(FileLog(), true);
}

FormaIndirizzo VerificaForma(const QString& indirizzo)
{
    if (indirizzo.isEmpty())
        return FormaIndirizzo::Vuota;
    const qsizetype chiocciola = indirizzo.indexOf(u'@');
    if (chiocciola < 0)
        return FormaIndirizzo::SenzaChiocciola;
    const QStringView dominio = QStringView(indirizzo).mid(chiocciola + 1);
    if (dominio.isEmpty())
        return FormaIndirizzo::DominioVuoto;
    const qsizetype punto = dominio.indexOf(u'.');
    if (punto < 0)
        return FormaIndirizzo::DominioSenzaPunto;
    return punto + 1 < dominio.size() ? FormaIndirizzo::Valida : FormaIndirizzo::NienteDopoPunto;
}

bool EmailValida(QString& indirizzo)
{
    // Only the space character counts as a blank: tabs and the rest stay and are judged as they are.
    indirizzo.remove(u' ');
    return VerificaForma(indirizzo) == FormaIndirizzo::Valida;
}

#pragma once

#include <QString>

#include <exception>

// The program's one error type: number, source and description, like the error object the
// handlers report. The program's own errors carry their Italian text and the source "Nembrola";
// store errors carry SQLite's extended code.
class Errore : public std::exception
{
public:
    Errore(int numero, QString descrizione, QString sorgente = sorgenteProgramma());

    int numero() const { return m_numero; }
    const QString& descrizione() const { return m_descrizione; }
    const QString& sorgente() const { return m_sorgente; }
    const char* what() const noexcept override { return m_testo.constData(); }

    static QString sorgenteProgramma();

private:
    int m_numero;
    QString m_descrizione;
    QString m_sorgente;
    QByteArray m_testo;
};

// The error an exception stands for, so that every handler reports it the same way: the program's own
// error as it is, a lack of memory as error 7 "Memoria insufficiente", anything else as error 51.
Errore ErroreDaEccezione(const std::exception_ptr& eccezione);

// What the system's error number `numeroErrno` means for a file, in Italian words that complete "Impossibile
// scrivere il file X: ...": the common causes by name, any other one with its number.
QString TestoErroreFile(int numeroErrno);

// Error numbers the program raises itself.
namespace NumeroErrore {
inline constexpr int MemoriaInsufficiente = 7;
inline constexpr int ErroreInterno = 51;
inline constexpr int TipoNonCorrispondente = 13;
inline constexpr int UnitaNonLeggibile = 52;
inline constexpr int FileNonTrovato = 53;
inline constexpr int ErroreLetturaFile = 57;
inline constexpr int AccessoNegato = 70;
inline constexpr int FormatoFileNonValido = 321; // a file that cannot be imported as it is (binary, no address column)
inline constexpr int AccessoFile = 75;           // a file that cannot be read, written, renamed or deleted
inline constexpr int NessunRecordCorrente = 3021;
inline constexpr int OggettoMancante = 4500;
inline constexpr int MessaggioMancante = 4501;
inline constexpr int EmailGiaPresente = 4543;
inline constexpr int IndirizzoDimenticato = 4544; // an address forgotten on request, refused by an add or an import
inline constexpr int MessaggioNonPresente = 8332;
inline constexpr int NomeNonValido = 9338;       // a subscriber's name too long or with control characters
inline constexpr int AllegatoGiaPresente = 8340; // the message already has an attachment of that name
inline constexpr int AllegatoRifiutato = 8341;   // a type providers block, or the attachments above the limit
inline constexpr int NessunIndirizzoValido = 8763;
inline constexpr int NessunInvioDaRiprendere = 8764;
inline constexpr int InvioInCorsoAltrove = 8765;
inline constexpr int InvioDaRiprendere = 8766; // a send of the message was cut short and no way on was chosen
// An unknown placeholder in a message, or one a send to groups cannot fill.
inline constexpr int SegnapostoNonValido = 8767;
inline constexpr int ComponentiDatabase = 10101;
inline constexpr int DatabaseTroppoRecente = 10102;
inline constexpr int PostaInArrivo = 10201; // the incoming-mail server refused, failed or could not be reached
// The sender check cannot start: no sender address, a bad NEMBROLA_DNS.
inline constexpr int VerificaMittente = 10301;
inline constexpr int AperturaFileAnnullata = 32755;
} // namespace NumeroErrore

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <exception>
#include <optional>
#include <vector>

// The server's side of an IMAP session (RFC 3501) as the client reads it: the bytes cut into whole responses,
// and the few responses the incoming mail needs taken apart. Nothing here touches the network, so that every
// rule can be tried on any bytes. A server that writes what no server writes is an error here, never a guess.

// One whole response: a line, with the literals it announces ({n} and n bytes) left inside it as they came.
struct RispostaImap
{
    enum class Genere {
        Etichettata,    // "tag OK ...": the end of a command
        NonEtichettata, // "* ...": data, or the server's news
        Continuazione   // "+ ...": the server waits for more of a command
    };
    Genere genere = Genere::NonEtichettata;
    QByteArray etichetta; // of a tagged response
    QByteArray testo;     // after "* ", "+ " or the tag and its blank; no final line end
};

// The largest line and the largest literal a response may hold. A folder's plain SEARCH is one long line; a
// literal is a whole mail, read into memory one at a time.
inline constexpr qsizetype MassimoRigaImap = 32 * 1024 * 1024;
inline constexpr qsizetype MassimoLetteraleImap = 256 * 1024 * 1024;

// Cuts the bytes of a server into responses as they arrive, in pieces of any size.
class LettoreImap
{
public:
    void aggiungi(QByteArrayView dati);
    // The next whole response, or nothing while more bytes are needed. Throws ErroreProtocolloImap for a
    // response no server writes: a line that is neither tagged, untagged nor a continuation, a bare NUL, a line
    // or literal beyond the limits above.
    std::optional<RispostaImap> prossima();
    // Part of a response has come, not all of it: a connection that ends now ends in the middle of one.
    bool inSospeso() const { return !m_dati.isEmpty(); }

private:
    QByteArray m_dati;
    qsizetype m_esaminati = 0; // bytes of m_dati known to belong to the response being read
};

// What was wrong with the server's bytes, in a few words for the error message, with a printable sample of them.
struct ErroreProtocolloImap : std::exception
{
    ErroreProtocolloImap(QByteArray m, QByteArray c) : motivo(std::move(m)), campione(std::move(c)) {}
    const char* what() const noexcept override { return motivo.constData(); }

    QByteArray motivo;
    QByteArray campione;
};

// The printable form of a server's bytes for a message: at most `quanti` characters, control and non-ASCII
// bytes written as \xNN.
QByteArray CampioneImap(QByteArrayView dati, qsizetype quanti = 60);

// The value of a response taken apart: an atom (a number, a flag, BODY[] ...), a string (quoted or literal),
// NIL, or a parenthesised list.
struct ElementoImap
{
    enum class Tipo { Atomo, Stringa, Nil, Lista };
    Tipo tipo = Tipo::Atomo;
    QByteArray valore;
    std::vector<ElementoImap> figli;
};

// The values of `testo`, blank-separated, up to its end. Throws ErroreProtocolloImap for an unclosed list or
// string, a literal that does not fit, or lists nested deeper than a server writes.
std::vector<ElementoImap> LeggiElementiImap(QByteArrayView testo);

// "OK", "NO" or "BAD" and the text after it, of a tagged response or an untagged status; nothing for other text.
struct StatoImap
{
    QByteArray esito;
    QByteArray testo;
};
std::optional<StatoImap> LeggiStatoImap(QByteArrayView testo);

// The number in a response code such as "OK [UIDVALIDITY 3857529045] UIDs valid".
std::optional<qint64> CodiceNumericoImap(QByteArrayView testo, QByteArrayView codice);
// The number before a word, as in "18 EXISTS".
std::optional<qint64> NumeroPrimaDi(QByteArrayView testo, QByteArrayView parola);

// A fetched message: its UID and its whole text, from "12 FETCH (UID 40 BODY[] {…})"; nothing for any other
// response (flags the server reports on its own, say).
struct MessaggioImap
{
    qint64 uid = 0;
    QByteArray testo;
};
std::optional<MessaggioImap> LeggiMessaggioImap(QByteArrayView testo);

// The UIDs of an IMAP set such as "1:3,7,9:8", in its order. Throws ErroreProtocolloImap for a set that is
// not one, or that names more than `massimo` UIDs: a folder holds no more messages than it says.
std::vector<qint64> UidDaInsieme(QByteArrayView insieme, qint64 massimo);
// The shortest IMAP set of these UIDs, in ranges: "1:3,7,9:10".
QByteArray InsiemeUid(std::vector<qint64> uid);

// The UIDs of a search answer: "SEARCH 4 9 12" or "ESEARCH (TAG "N3") UID ALL 4,9:12"; nothing for any other
// response. At most `massimo` UIDs, as for UidDaInsieme.
std::optional<std::vector<qint64>> UidRicerca(QByteArrayView testo, qint64 massimo);

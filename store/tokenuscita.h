#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

class Connessione;

// The leave token of a subscriber: the subscriber's row and a keyed hash of the row and its address, with a key the
// list keeps in its database (SEGRETI 'uscita'). A request to leave that carries it names one subscriber, whatever
// address it comes from; nobody can make one from an address, and a token of another list, or one damaged on the
// way, does not verify. Written in small letters and digits, since a mail server may change the case of an
// envelope's local part.
namespace TokenUscita {

// Makes tokens with the list's key, read once.
class Generatore
{
public:
    explicit Generatore(Connessione& connessione);
    QString token(qint64 idIscritto, const QString& email) const;

private:
    QByteArray m_chiave;
};

// "[uscita:TOKEN]": what a leave request's subject carries.
QString Marca(const QString& token);
// The token a text carries after "[uscita:", as written (up to the "]"); nothing when it has no such mark.
std::optional<QString> NelTesto(QStringView testo);

// The mailto: URL that asks `mittente` to take the token's subscriber off: its subject is "unsubscribe" and the
// token's mark, percent-encoded; without a token, the list's own ("unsubscribe" alone).
QString LinkUscita(const QString& mittente, const QString& token);

// The envelope sender of a personal message (VERP): "local+u-TOKEN@domain" for "local@domain".
QString MittenteBusta(const QString& mittente, const QString& token);
// The token of an address made by MittenteBusta; nothing for any other address.
std::optional<QString> DaMittenteBusta(QStringView indirizzo);

// The subscriber a token names: its row, when the token verifies with this list's key and the row still holds the
// address it was made for.
struct Titolare
{
    qint64 id = 0;
    QString email;
};
std::optional<Titolare> Verifica(Connessione& connessione, QStringView token);

} // namespace TokenUscita

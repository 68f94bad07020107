#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The placeholders a message's subject and body may hold: {nome} (the subscriber's name), {email} (the
// address), {nome|testo} (the name, or the text when the subscriber has none) and {uscita} (the subscriber's own
// address to leave the list, a mailto: link). A brace starts a
// placeholder only when a word follows it and then "}" or "|": "{ }", "{{" or "{a:b}" stay text.

struct Segnaposto
{
    qsizetype inizio = 0;    // of the "{"
    qsizetype lunghezza = 0; // up to the "}" included
    QString parola;          // between "{" and "}" or "|"
    std::optional<QString> riserva;

    // As written in the text.
    QString testo() const;
    bool conosciuto() const;
};

// Every placeholder of `testo`, in order.
std::vector<Segnaposto> TrovaSegnaposto(QStringView testo);

// Refuses, before a send to groups in BCC, a subject or body holding a placeholder (error 8767): an unknown one
// is named with those that may be used; a known one cannot be filled there, where one text goes to every
// recipient, and would arrive as written.
void ControllaSegnapostoPerGruppi(QStringView oggetto, QStringView corpo);
// Refuses, before a send of one message per subscriber, a subject or body holding an unknown placeholder (8767),
// naming it with those that may be used.
void ControllaSegnapostoPersonali(QStringView oggetto, QStringView corpo);

// The body of a personal e-mail: as written when it holds {uscita}; otherwise with a last line that gives it, which
// the user replaces by writing {uscita} where it should go.
QString ConRigaDiUscita(const QString& corpo);

// What the placeholders become for one recipient.
struct DatiDestinatario
{
    QString nome; // empty: none, the fallback or nothing goes in its place
    QString email;
    QString uscita; // the mailto: link to leave the list
};

// How a value goes into the text: as it is, or as Markdown that shows it as it is (a name is data, never markup).
enum class Inserimento { Testo, Markdown };

// `testo` with every known placeholder filled for `destinatario`; an unknown one stays as written (the checks
// above refuse it before a send).
QString SostituisciSegnaposto(QStringView testo, const DatiDestinatario& destinatario,
                              Inserimento inserimento = Inserimento::Testo);

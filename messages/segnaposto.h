#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The placeholders a message's subject and body may hold: {nome} (the subscriber's name), {email} (the
// address) and {nome|testo} (the name, or the text when the subscriber has none). A brace starts a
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

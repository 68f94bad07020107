#pragma once

#include "store/messaggi.h"
#include "util/disposizione.h"

#include <QDate>
#include <QString>
#include <QStringView>

// The composer's rules, free of widgets: what may be saved, how it is saved, the TAB button's edit
// and where the body field goes when the window changes size.

// The two captions of the send button: a loaded message shows "Invia" until its body is edited.
inline constexpr QStringView DidascaliaSalvaEInvia = u"Salva e Invia";
inline constexpr QStringView DidascaliaInvia = u"Invia";

// Refuses a subject, then a body, that is empty once leading and trailing spaces are removed
// (errors 4500 and 4501). Tabs and line breaks count as content.
void ControllaDati(const QString& oggetto, const QString& corpo);

// Checks the texts, then stores subject and body without their leading and trailing spaces and the
// date at midnight: a new message (idMessaggio -1) gets the identifier the store assigns, an
// existing one is rewritten. With `extra`, the format and attachments are saved with the text, in one
// transaction; without, an existing message keeps its own. On any error idMessaggio keeps its value and nothing is
// written.
void SalvaDati(const QString& percorsoDatabase, const QString& oggetto, const QDate& data, const QString& corpo,
               int& idMessaggio, const FormatoEAllegati* extra = nullptr);

// The TAB button: a tab goes in at the caret (in front of a selection, which is not replaced), and
// the caret ends just after it. A caret outside the text is taken to the nearer end.
struct TestoECursore
{
    QString testo;
    qsizetype cursore = 0;
};
TestoECursore InserisciTab(const QString& testo, qsizetype cursore);

// The body field as designed, in twips: its top edge stays at 1920.
inline constexpr Riquadro CorpoIniziale{50, 1920, 9410, 6115};

// The body field for an inner size of the window, in twips: 50 twips from the left, right and bottom
// edges; a step that would give a negative size is skipped and that size kept.
Riquadro RidimensionaCorpo(Riquadro corpo, double larghezzaInterna, double altezzaInterna);

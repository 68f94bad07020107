#pragma once

#include <QByteArrayView>
#include <QString>

// Removes leading and trailing space characters (code 32) only: tabs and other white space stay.
QString TogliSpazi(const QString& testo);

// Compares two UTF-8 texts ignoring letter case, as QString::compare with Qt::CaseInsensitive does
// their decoded forms, with a fast path for ASCII: sorting a million addresses spends its time here.
int ConfrontaSenzaMaiuscole(QByteArrayView a, QByteArrayView b);
// The UTF-8 `testo` begins with `inizio`, ignoring letter case as QString::startsWith does.
bool IniziaSenzaMaiuscole(QByteArrayView testo, QStringView inizio);

// Windows-1252, the single-byte set of the program's older files and of the password scrambler.
// The five codes the set leaves undefined map to the C1 control of the same value, so that every
// byte has a character and every character of the set has exactly one byte.
QChar CarattereWindows1252(int codice);
// The Windows-1252 code of a character, or -1 when the set has none.
int CodiceWindows1252(QChar c);

// A text file's bytes as text: UTF-8 when they are valid UTF-8 (a byte-order mark is skipped),
// Windows-1252 otherwise.
QString DecodificaTesto(QByteArrayView byte);

// Text read from a file as a message may quote it: at most `lunghezza` of its characters (never half a
// surrogate pair), and every control character written as an escape ("\t", "\x01", "\u202E"), so that a
// message can neither lose its end at a NUL nor send a terminal the file's own control sequences.
QString TestoVisibile(QStringView testo, qsizetype lunghezza);

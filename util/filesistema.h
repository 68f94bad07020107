#pragma once

#include <QString>

class QFile;

// The file system's calls that the program needs with the system's own error number, and the privacy of the
// data folder.

// Opens `percorso` for reading into `file`: 0, or the system's error number (EISDIR for a folder), so that the
// caller can say what went wrong in Italian (TestoErroreFile).
int ApriInLettura(QFile& file, const QString& percorso);

// The data folder holds personal data (the subscribers' addresses, the blind copies in the log): it belongs
// to its owner alone, the folder 0700 and its files 0600, whatever the umask.

inline constexpr unsigned ModoFilePrivato = 0600;
inline constexpr unsigned ModoCartellaPrivata = 0700;

// Opens `percorso` with `flag` (O_RDWR, O_WRONLY | O_APPEND, O_WRONLY | O_EXCL ...), creating it when missing,
// for its owner alone: a file of ours found with other permissions gets 0600. -1, with errno, on failure.
int ApriFilePrivato(const QString& percorso, int flag);

// Gives a file or folder of ours exactly `modo`; one that is missing or another account's is left alone.
void RendiPrivato(const QString& percorso, unsigned modo);

// Makes the folder 0700 when missing (its parents, when missing too, get the usual mode). An existing folder of
// ours loses the group's and the others' rights, unless it is shared on purpose (the sticky bit of /tmp) or it
// is the folder of the running program (a portable copy, which other accounts may need to run). Failures are
// left to the first file operation to report.
void PreparaCartellaPrivata(const QString& cartella);

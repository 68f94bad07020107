#!/usr/bin/python3
"""The folders are modules in layers: a folder includes only from its own layer or the ones below it.

Reads every `#include "folder/..."` line of the program's sources, prints the graph of the folders and
fails on an include from a lower layer to a higher one, on a circle among the folders, and on a folder of
sources that has no layer yet. The layers follow the libraries' links in the CMakeLists.

    scripts/strati.py [source folder]
"""

import pathlib
import re
import sys

# From the bottom up; folders of one layer do not link each other.
STRATI = [
    ["util"],
    ["log", "settings", "net"],
    ["store"],
    ["importazione"],
    ["subscribers", "messages"],
    ["sending"],
    ["mailbox"],
    ["sendercheck"],
    ["app", "cli"],
]
# They read from every layer and nothing reads from them.
UTILIZZATORI = {"tests", "bench", "fuzz"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([A-Za-z0-9_]+)/[^"]*)"')

LIVELLO = {cartella: i for i, strato in enumerate(STRATI) for cartella in strato}


def sorgenti(radice):
    """The program's sources by folder; the build folders and the consumers left out."""
    for cartella in sorted(p for p in radice.iterdir() if p.is_dir()):
        nome = cartella.name
        if nome.startswith((".", "build")) or nome in UTILIZZATORI:
            continue
        for file in sorted(cartella.rglob("*")):
            if file.is_file() and file.name.endswith((".cpp", ".h", ".h.in")):
                yield nome, file


def grafo(radice):
    """(the folder graph {folder: {folder read: first include}}, the errors)."""
    archi = {}
    errori = []
    senza_strato = set()
    for cartella, file in sorgenti(radice):
        for numero, riga in enumerate(file.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(riga)
            if not m:
                continue
            percorso, letta = m.groups()
            if not (radice / letta).is_dir() or letta == cartella:
                continue
            dove = f"{file.relative_to(radice)}:{numero}"
            for c in (cartella, letta):
                if c not in LIVELLO and c not in senza_strato:
                    senza_strato.add(c)
                    errori.append(f"{dove}: the folder {c}/ has no layer in scripts/strati.py")
            archi.setdefault(cartella, {}).setdefault(letta, dove)
            if cartella in LIVELLO and letta in LIVELLO and LIVELLO[letta] > LIVELLO[cartella]:
                errori.append(f"{dove}: {cartella}/ includes {percorso}, from a higher layer")
    errori += [f"circle: {' -> '.join(c)} (first include {archi[c[0]][c[1]]})" for c in cerchi(archi)]
    return archi, errori


def cerchi(archi):
    """One circle through each folder that lies on one, as the list of its folders, the first repeated."""
    trovati = []
    stato = {}  # 1 while its descendants are visited, 2 when done

    def visita(nodo, cammino):
        stato[nodo] = 1
        cammino.append(nodo)
        for succ in sorted(archi.get(nodo, {})):
            if stato.get(succ) == 1:
                trovati.append(cammino[cammino.index(succ):] + [succ])
            elif succ not in stato:
                visita(succ, cammino)
        cammino.pop()
        stato[nodo] = 2

    for nodo in sorted(archi):
        if nodo not in stato:
            visita(nodo, [])
    return trovati


def main():
    radice = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    archi, errori = grafo(radice)
    for i, strato in enumerate(STRATI):
        for cartella in strato:
            lette = sorted(archi.get(cartella, {}), key=lambda c: (LIVELLO.get(c, -1), c))
            print(f"{i} {cartella}/ -> {', '.join(lette) if lette else '(nothing)'}")
    for errore in errori:
        print(errore, file=sys.stderr)
    return 1 if errori else 0


if __name__ == "__main__":
    sys.exit(main())

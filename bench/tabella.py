#!/usr/bin/python3
"""Reads the "@name n=... key=value" lines of the benchmarks (several runs of each) from standard
input and prints one Markdown table: the median of each figure and its ratio to its reference."""

import statistics
import sys
from collections import defaultdict

# (name, n) -> key -> values of every run
misure = defaultdict(lambda: defaultdict(list))
for riga in sys.stdin:
    if not riga.startswith("@"):
        continue
    nome, *coppie = riga[1:].split()
    valori = dict(c.split("=", 1) for c in coppie)
    n = int(valori.pop("n"))
    for chiave, valore in valori.items():
        misure[(nome, n)][chiave].append(float(valore))


def mediana(nome, n, chiave):
    valori = misure.get((nome, n), {}).get(chiave)
    return statistics.median(valori) if valori else None


def corse(nome, n):
    valori = next(iter(misure.get((nome, n), {}).values()), [])
    return len(valori)


dimensioni = sorted({n for (nome, n) in misure if nome in ("importa", "lista", "avvio", "invio")})


def migliaia(x):
    return f"{x:,.0f}"


def ms(x):
    return f"{x:,.0f} ms" if x >= 100 else f"{x:,.1f} ms"


def cella(valore, riferimento=None, formato=ms, rapporto=lambda v, r: v / r):
    if valore is None:
        return "—"
    testo = formato(valore)
    if riferimento:
        testo += f" ({rapporto(valore, riferimento):.2f}×)"
    return testo


righe = []


def riga(titolo, funzione):
    righe.append([titolo] + [funzione(n) for n in dimensioni])


# Import: lines per second; the ratio is the reference's speed over the program's (how many times slower).
lento = lambda v, r: r / v  # noqa: E731
riga("import into an empty list, lines/s (× slower than sqlite3)",
     lambda n: cella(mediana("importa", n, "vuota_rs"), mediana("importa", n, "sqlite3_rs"), migliaia, lento))
riga("import into the full list, lines/s (× slower than sqlite3)",
     lambda n: cella(mediana("importa", n, "piena_rs"), mediana("importa", n, "sqlite3_rs"), migliaia, lento))
riga("import of a file of new, valid addresses only into an empty list, lines/s (× slower than sqlite3 on that "
     "file)",
     lambda n: cella(mediana("importa_nuovi", n, "vuota_rs"), mediana("importa_nuovi", n, "sqlite3_rs"), migliaia,
                     lento))
riga("import preview (nothing written), empty list, lines/s (× faster than the import)",
     lambda n: cella(mediana("anteprima", n, "vuota_rs"), mediana("importa", n, "vuota_rs"), migliaia,
                     lambda v, r: v / r))
riga("import preview, full list, lines/s (× faster than the import)",
     lambda n: cella(mediana("anteprima", n, "piena_rs"), mediana("importa", n, "piena_rs"), migliaia,
                     lambda v, r: v / r))
riga("peak memory of the preview; of the import into the empty list; into the full list",
     lambda n: "—" if mediana("anteprima", n, "picco_mib") is None else
     f"{mediana('anteprima', n, 'picco_mib'):,.0f}; {mediana('importa', n, 'picco_mib'):,.0f}; "
     f"{mediana('importa', n, 'picco_piena_mib') or 0:,.0f} MiB")
riga("*reference:* sqlite3 shell `.import`, lines/s",
     lambda n: cella(mediana("importa", n, "sqlite3_rs"), None, migliaia))
riga("*reference:* the same `.import` into a table with the same index on the address, lines/s "
     "(the program's empty-list import × slower)",
     lambda n: cella(mediana("importa", n, "sqlite3_indice_rs"), mediana("importa", n, "vuota_rs"), migliaia,
                     lambda v, r: v / r))
riga("*reference:* sqlite3 shell writing the rows the import wrote into the subscribers' table and building "
     "its index, nothing read or checked (the program's empty-list import × slower)",
     lambda n: cella(None if mediana("importa", n, "sqlite3_pavimento_s") is None else
                     n / mediana("importa", n, "sqlite3_pavimento_s"), mediana("importa", n, "vuota_rs"),
                     migliaia, lambda v, r: v / r))
riga("list fill to ready to paint (× the bare SELECT)",
     lambda n: cella(mediana("lista", n, "riempimento_ms"), mediana("lista", n, "select_ms")))
ordinamenti = ("ordina_data_ms", "ordina_dominio_ms", "ordina_abilitato_ms", "ordina_nome_ms", "ordina_email_ms")
riga("header click to the list repainted, slowest of the four columns",
     lambda n: cella(None if mediana("lista", n, "ordina_email_ms") is None else
                     max(mediana("lista", n, k) or 0 for k in ordinamenti)))
riga("*reference:* bare `SELECT ... ORDER BY email`, C API",
     lambda n: cella(mediana("lista", n, "select_ms")))
riga("peak memory after the list fill",
     lambda n: cella(mediana("lista", n, "picco_mib"), None, lambda x: f"{x:,.0f} MiB"))
riga("start-up to the main window painted (× the fill alone)",
     lambda n: cella(mediana("avvio", n, "avvio_ms"), mediana("avvio", n, "riempimento_ms")))
riga("*reference:* list fill alone, same process",
     lambda n: cella(mediana("avvio", n, "riempimento_ms")))
riga("peak memory of the whole program after start-up",
     lambda n: cella(mediana("avvio", n, "picco_mib"), None, lambda x: f"{x:,.0f} MiB"))
msmtp = mediana("motore", next((n for (nome, n) in misure if nome == "motore"), 0), "msmtp_ms")
motore = mediana("motore", next((n for (nome, n) in misure if nome == "motore"), 0), "motore_ms")
riga("send, groups of 99, pacing 0: time per group (× msmtp)",
     lambda n: cella(mediana("invio", n, "gruppo_ms"), msmtp, lambda x: f"{x:.1f} ms"))
riga("send: whole send", lambda n: cella(mediana("invio", n, "totale_ms")))
riga("send: peak memory before the send → after it",
     lambda n: "—" if mediana("invio", n, "picco_mib") is None else
     f"{mediana('invio', n, 'picco_prima_mib'):,.0f} → {mediana('invio', n, 'picco_mib'):,.0f} MiB")

print("| measure | " + " | ".join(f"{n:,}" for n in dimensioni) + " |")
print("|---|" + "---|" * len(dimensioni))
for r in righe:
    print("| " + " | ".join(r) + " |")
print()
if msmtp:
    print(f"*Reference for the send:* msmtp, one process per group of 99 BCC to the same local server: "
          f"{msmtp:.1f} ms a group; the program's engine alone on the same message: {motore:.1f} ms a group.")
distanze = sorted(n for (nome, n) in misure if nome == "distanza")
if distanze:
    print()
    print("| send at a distance, groups of 99 (delay each way) | the engine, per group | msmtp, per group | × msmtp |")
    print("|---|---|---|---|")
    for d in distanze:
        m, s = mediana("distanza", d, "motore_ms"), mediana("distanza", d, "msmtp_ms")
        print(f"| {d} ms (round trip {2 * d} ms) | {ms(m)} | {ms(s) if s else '—'} | "
              f"{m / s:.2f}× |" if s else f"| {d} ms | {ms(m)} | — | — |")
    print()
lotti = sorted((nome, n) for (nome, n) in misure if nome in ("lotto", "lotto_bdat"))
if lotti:
    print("| personal e-mails, batches of 99 | with | round trip | per batch | e-mails/s | peak memory "
          "| groups of 99: recipients/s | msmtp, one process an e-mail: e-mails/s |")
    print("|---|---|---|---|---|---|---|---|")
    for nome, n in lotti:
        v = {k: mediana(nome, n, k) for k in ("ritardo", "lotto_ms", "mail_s", "picco_mib", "gruppo_dest_s",
                                                   "msmtp_mail_s")}
        msmtp_s = f"{v['msmtp_mail_s']:.1f}" if v["msmtp_mail_s"] else "—"
        modo = "CHUNKING" if nome == "lotto_bdat" else "PIPELINING"
        print(f"| {n:,} | {modo} | {2 * v['ritardo']:.0f} ms | {ms(v['lotto_ms'])} | {v['mail_s']:,.0f} | "
              f"{v['picco_mib']:.0f} MiB | {v['gruppo_dest_s']:,.0f} | {msmtp_s} |")
    print()
archivio = [n for (nome, n) in misure if nome == "archivio"]
if archivio:
    n = archivio[0]
    print(f"The archive opens a year of {n:,} messages, grid filled and painted, in "
          f"{mediana('archivio', n, 'apertura_ms'):.0f} ms (search to the last row "
          f"{mediana('archivio', n, 'ricerca_ms'):.1f} ms).")
if len(dimensioni) >= 2:
    grande, piccolo = dimensioni[-1], dimensioni[-2]
    parti = []
    for chiave, nome in (("vuota_s", "empty list"), ("piena_s", "full list"),
                         ("sqlite3_indice_s", "sqlite3 into the indexed table")):
        a, b = mediana("importa", grande, chiave), mediana("importa", piccolo, chiave)
        if a and b:
            parti.append(f"{nome} {a / b:.1f}×")
    if parti:
        print(f"Import time at {grande:,} lines over {piccolo:,}: " + ", ".join(parti) + ".")
singole = sorted({f"{nome} at {n:,}" for (nome, n) in misure if corse(nome, n) == 1})
multiple = sorted({corse(nome, n) for (nome, n) in misure if corse(nome, n) > 1})
nota = "Each figure is the median of " + "/".join(str(c) for c in multiple) + " runs"
if singole:
    nota += "; one run only for: " + ", ".join(singole).replace("invio", "the send")
print(nota + ".")

#!/usr/bin/python3
"""Writes the manual page and the bash completion of nembrola-cli from its own help, so that neither
can fall behind the commands:

    documenti.py NEMBROLA-CLI MANUALE COMPLETAMENTO
"""
import os
import re
import subprocess
import sys
import tempfile


def aiuto(programma, *argomenti):
    return subprocess.run([programma, *argomenti, "--help"], check=True, capture_output=True,
                          text=True, env={"LANG": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"}).stdout


def sezioni(testo):
    """The help's sections: a line ending in ':' at the margin opens one; its entries are indented."""
    risultato, corrente = {}, None
    for riga in testo.splitlines():
        if riga and not riga.startswith(" ") and riga.endswith(":"):
            corrente = risultato.setdefault(riga[:-1], [])
        elif riga.startswith("  ") and corrente is not None:
            corrente.append(riga.strip())
        elif not riga:
            corrente = None
    return risultato


def roff(testo):
    testo = testo.replace("\\", "\\e").replace("-", "\\-")
    return ("\\&" + testo) if testo.startswith((".", "'")) else testo


def voce(termine, spiegazione):
    return f".TP\n.B {roff(termine)}\n{roff(spiegazione)}\n"


def manuale(versione, descrizione, comandi, opzioni, uscite):
    nome = descrizione.rstrip(".")
    pagina = [f'.TH NEMBROLA\\-CLI 1 "" "nembrola\\-cli {versione}" "Comandi utente"\n',
              f".SH NOME\nnembrola\\-cli \\- {roff(nome[0].lower() + nome[1:])}\n",
              ".SH SINTESI\n.B nembrola\\-cli\n[\\fIopzioni generali\\fR] \\fICOMANDO\\fR [\\fIargomenti\\fR]\n",
              f".SH DESCRIZIONE\n{roff(descrizione)}\n"
              "I messaggi sono i testi italiani del programma; gli errori vanno nello standard error come "
              "\\fBErrore N: descrizione\\fR.\n",
              ".SH COMANDI\n"]
    pagina += [voce(sintassi, spiegazione) for _, sintassi, spiegazione in comandi]
    pagina.append(".SH OPZIONI GENERALI\n")
    for riga in opzioni:
        termine, _, spiegazione = riga.partition("  ")
        pagina.append(voce(termine, spiegazione.strip()))
    pagina.append(".SH CODICI DI USCITA\n")
    for riga in uscite:
        codice, _, spiegazione = riga.partition("  ")
        pagina.append(voce(codice, spiegazione.strip()))
    pagina.append(".SH FILE\n"
                  ".TP\n.I dati.mdb\\fR, \\fIinvio.txt\n"
                  "Il database e il log dell'ultimo invio, nella cartella dei dati: quella di "
                  "\\fB\\-\\-data\\-dir\\fR, altrimenti \\fI~/.local/share/Nembrola/Nembrola\\fR.\n"
                  ".TP\n.I ~/.config/Nembrola/Nembrola.conf\n"
                  "Le impostazioni del server di posta (la password nel portachiavi del desktop quando "
                  "risponde).\n"
                  ".SH VEDERE ANCHE\n"
                  "Il leggimi di Nembrola, \\fI/usr/share/nembrola/leggimi.htm\\fR.\n")
    return "".join(pagina)


def chiavi_impostazioni(programma):
    """Every key of settings set, as settings show lists them, from a settings file and a data folder of its
    own (a session bus that cannot be reached: the build never touches a keyring)."""
    with tempfile.TemporaryDirectory() as cartella:
        ambiente = {"LANG": "C.UTF-8", "HOME": cartella,
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={cartella}/nessun-bus"}
        uscita = subprocess.run([programma, "--data-dir", os.path.join(cartella, "dati"), "--settings",
                                 os.path.join(cartella, "impostazioni.ini"), "settings", "show"],
                                check=True, capture_output=True, text=True, env=ambiente).stdout
    return re.findall(r"^([A-Z]+)=", uscita, re.MULTILINE)


def opzioni_con_valore(comandi, opzioni):
    """Each option that takes a value, with the value's name as the help writes it: "--rejects FILE"."""
    valori = {}
    for testo in [riga.partition("  ")[0] for riga in opzioni] + [sintassi for _, sintassi, _ in comandi]:
        for opzione, valore in re.findall(r"(--[a-z-]+) ([A-Za-z][A-Za-z/|.]*)", testo):
            valori[opzione] = valore
    return valori


def completamento(comandi, opzioni, chiavi):
    generali = " ".join(o.split()[0].rstrip(",") if not o.startswith("-h") else "-h --help"
                        for o in opzioni)
    valori = opzioni_con_valore(comandi, opzioni)
    per_tipo = {"file": [], "cartella": [], "altro": []}
    scelte = []
    for opzione, valore in valori.items():
        if valore.startswith("FILE"):
            per_tipo["file"].append(opzione)
        elif valore == "CARTELLA":
            per_tipo["cartella"].append(opzione)
        elif "|" in valore:
            scelte.append(f"        {opzione}) COMPREPLY=($(compgen -W '{valore.replace('|', ' ')}' -- \"$cur\")); return ;;")
        else:
            per_tipo["altro"].append(opzione)
    casi_valori = [f"        {' | '.join(per_tipo['cartella'])}) _filedir -d; return ;;",
                   f"        {' | '.join(per_tipo['file'])}) _filedir; return ;;", *scelte,
                   f"        {' | '.join(per_tipo['altro'])}) return ;;"]
    generali_con_valore = [o.split()[0] for o in opzioni if re.match(r"--[a-z-]+ [A-Z]", o)]
    casi_opzioni, casi_argomenti = [], []
    for nome, sintassi, spiegazione in comandi:
        proprie = sorted(set(re.findall(r"--[a-z-]+", sintassi)))
        casi_opzioni.append(f"        {nome}) opzioni='{' '.join(proprie + ['--help'])}' ;;")
        # What is left once the options and their values are gone: the command's own arguments.
        argomenti = re.sub(r"--\S+( [A-Z/|]+)?", "", re.sub(r"\[--[^]]*\]", "", sintassi[len(nome):]))
        parole = [p for p in dict.fromkeys(re.findall(r"\b[a-z]+\b", argomenti)) if p != nome]
        if "FILE" in argomenti:
            casi_argomenti.append(f"        {nome}) ((cword == i + 1)) && _filedir ;;")
        elif "--file FILE..." in sintassi:
            # Every word after --file is one more file.
            casi_argomenti.append(f"        {nome}) [[ \" ${{words[*]:i+1:cword-i-1}} \" == *' --file '* ]] && _filedir ;;")
        elif parole:
            casi_argomenti.append(
                f"        {nome})\n"
                f"            if [[ ${{words[cword-1]}} == set ]]; then parole='{' '.join(chiavi)}'\n"
                f"            elif ((cword == i + 1)); then parole='{' '.join(parole)}'; fi\n"
                f"            COMPREPLY=($(compgen -W \"$parole\" -- \"$cur\")) ;;")
    return f"""# bash completion for nembrola-cli; written from its help by cli/documenti.py.
_nembrola_cli()
{{
    local cur prev words cword
    _init_completion || return

    case $prev in
{chr(10).join(casi_valori)}
    esac

    local i comando=
    for ((i = 1; i < cword; i++)); do
        case ${{words[i]}} in
            {' | '.join(generali_con_valore)}) ((i++)) ;;
            -*) ;;
            *) comando=${{words[i]}}; break ;;
        esac
    done
    if [[ -z $comando ]]; then
        COMPREPLY=($(compgen -W '{generali} {' '.join(c[0] for c in comandi)}' -- "$cur"))
        return
    fi

    local opzioni= parole=
    case $comando in
{chr(10).join(casi_opzioni)}
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opzioni" -- "$cur"))
        return
    fi
    case $comando in
{chr(10).join(casi_argomenti)}
    esac
}} &&
    complete -F _nembrola_cli nembrola-cli
"""


def main():
    programma, file_manuale, file_completamento = sys.argv[1:4]
    versione = subprocess.run([programma, "--version"], check=True, capture_output=True,
                              text=True).stdout.split()[-1]
    generale = aiuto(programma)
    descrizione = generale.split("\n\n")[1].strip()
    parti = sezioni(generale)
    comandi = []
    for sintassi in parti["Comandi"]:
        nome = sintassi.split()[0]
        spiegazione = aiuto(programma, nome).split("\n\n")[1].strip()
        comandi.append((nome, sintassi, spiegazione))
    with open(file_manuale, "w", encoding="utf-8") as f:
        f.write(manuale(versione, descrizione, comandi, parti["Opzioni generali"], parti["Codici di uscita"]))
    with open(file_completamento, "w", encoding="utf-8") as f:
        f.write(completamento(comandi, parti["Opzioni generali"], chiavi_impostazioni(programma)))


if __name__ == "__main__":
    main()

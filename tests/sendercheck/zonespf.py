"""A DNS server for the SPF tests: serves on 127.0.0.1, over UDP (answers over 512 bytes truncated, as a server
without EDNS does) and TCP, the zones of a suite in the openspf.org YAML format, one scenario at a time.

    /usr/bin/python3 zonespf.py SUITE.yml [SUITE.yml ...]

prints the port, then the scenarios of every file as one line of JSON ([{"file", "description", "tests"}, ...]);
then reads lines "zona N" on its standard input and answers "pronta" once scenario N is served. Beside the records of the format, a bare "TIMEOUT"
leaves the queries of the name for the types
without a record before it unanswered and a bare "SERVFAIL" answers them with that error. Ends with its input.
"""

import json
import os
import socket
import sys

import yaml
from dnslib import AAAA, CNAME, MX, PTR, QTYPE, RCODE, RR, TXT, A, DNSError, DNSRecord
from dnslib.server import DNSHandler, DNSServer

TIPI = {"A": A, "AAAA": AAAA, "PTR": PTR, "CNAME": CNAME}


def record(zonedata):
    """name -> list of (type, value); SPF records stand also as TXT unless the name has TXT records of its own
    (type 99 is obsolete: only TXT is served)."""
    zona = {}
    for nome, elenco in zonedata.items():
        voci = []
        generati = []
        proprio_txt = False
        for voce in elenco:
            if not isinstance(voce, dict):
                voci.append((str(voce), None))
                continue
            for tipo, valore in voce.items():
                if tipo == "TXT":
                    proprio_txt = True
                elif tipo == "SPF":
                    generati.append(valore)
                    continue
                if valore != "NONE":
                    voci.append((tipo, valore))
        if not proprio_txt:
            voci += [("TXT", v) for v in generati if v != "NONE"]
        zona[nome.lower().rstrip(".")] = voci
    return zona


def dati(tipo, valore):
    if tipo == "TXT":
        pezzi = valore if isinstance(valore, list) else [valore]
        return TXT([p.encode("utf-8") if isinstance(p, str) else p for p in pezzi])
    if tipo == "MX":
        return MX(str(valore[1]), int(valore[0]))
    return TIPI[tipo](str(valore))


class Risolutore:
    def __init__(self):
        self.zona = {}

    def resolve(self, richiesta, gestore):
        risposta = richiesta.reply()
        chiesto = QTYPE[richiesta.q.qtype]
        nome = b".".join(richiesta.q.qname.label).decode("latin-1").lower()
        for _ in range(10):  # a CNAME chain is followed inside the zone
            voci = self.zona.get(nome)
            if voci is None:
                if not risposta.rr:
                    risposta.header.rcode = RCODE.NXDOMAIN
                return risposta
            # As the suite's own driver does: TIMEOUT holds for the types without a record listed before it.
            for tipo, _ in voci:
                if tipo in (chiesto, "CNAME"):
                    break
                if tipo == "TIMEOUT":
                    raise DNSError("no answer")
            if any(t == "SERVFAIL" for t, _ in voci):
                risposta.header.rcode = RCODE.SERVFAIL
                return risposta
            alias = [v for t, v in voci if t == "CNAME"]
            if alias and chiesto != "CNAME":
                risposta.add_answer(RR(nome, QTYPE.CNAME, rdata=CNAME(str(alias[0]))))
                nome = str(alias[0]).lower().rstrip(".")
                continue
            for tipo, valore in voci:
                if tipo == chiesto:
                    risposta.add_answer(RR(nome, getattr(QTYPE, tipo), rdata=dati(tipo, valore), ttl=60))
            return risposta
        return risposta


class Gestore(DNSHandler):
    """Over UDP an answer longer than 512 bytes goes truncated (TC), its question kept as a real server keeps it
    (dnslib's own truncation drops it, and a client cannot match such an answer to its query)."""

    def get_reply(self, data):
        richiesta = DNSRecord.parse(data)
        dati = self.server.resolver.resolve(richiesta, self).pack()
        if self.protocol == "udp" and len(dati) > 512:
            troncata = richiesta.reply()
            troncata.header.tc = 1
            dati = troncata.pack()
        return dati


class Muto:
    def __getattr__(self, nome):
        return lambda *argomenti: None


def main():
    scenari = []
    for nome in sys.argv[1:]:
        with open(nome, encoding="utf-8") as f:
            scenari += [dict(s, file=os.path.basename(nome)) for s in yaml.safe_load_all(f) if s]
    risolutore = Risolutore()
    for _ in range(20):
        prova = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        prova.bind(("127.0.0.1", 0))
        porta = prova.getsockname()[1]
        prova.close()
        try:
            server = [DNSServer(risolutore, port=porta, address="127.0.0.1", tcp=tcp, logger=Muto(), handler=Gestore)
                      for tcp in (False, True)]
            break
        except OSError:
            continue
    for s in server:
        s.start_thread()
    print(porta)
    print(json.dumps([{"file": s["file"], "description": s.get("description", ""), "tests": s.get("tests") or {}}
                      for s in scenari]), flush=True)
    for riga in sys.stdin:
        parole = riga.split()
        if len(parole) == 2 and parole[0] == "zona":
            risolutore.zona = record(scenari[int(parole[1])].get("zonedata") or {})
            print("pronta", flush=True)


main()

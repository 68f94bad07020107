#!/usr/bin/python3
"""Reads a mail on stdin and writes, as JSON, what Python's email package finds in it: the defects and each part's
type, charset, transfer encoding, file name and decoded content (base64); and the top-level headers as a reader
takes them: names in lower case, texts decoded, addresses as groups of addr-specs, the date as an instant."""
import base64
import json
import sys
from email import policy
from email.parser import BytesParser

messaggio = BytesParser(policy=policy.default).parsebytes(sys.stdin.buffer.read())
parti = []
difetti = [str(d) for d in messaggio.defects]
for parte in messaggio.walk():
    difetti += [str(d) for d in parte.defects]
    voce = {
        "tipo": parte.get_content_type(),
        "charset": parte.get_content_charset(),
        "codifica": parte.get("Content-Transfer-Encoding", ""),
        "nome": parte.get_filename(),
    }
    if not parte.is_multipart():
        voce["contenuto"] = base64.b64encode(parte.get_payload(decode=True)).decode()
    parti.append(voce)


def letta(intestazione):
    if hasattr(intestazione, "datetime"):
        return intestazione.datetime.isoformat()
    if hasattr(intestazione, "groups"):
        return ";".join((g.display_name or "") + ":" + ",".join(a.addr_spec for a in g.addresses)
                        for g in intestazione.groups)
    return str(intestazione)


intestazioni = {nome.lower(): letta(valore) for nome, valore in messaggio.items() if not nome.lower().startswith("content-")}
json.dump({"oggetto": str(messaggio["Subject"]), "difetti": difetti, "parti": parti, "intestazioni": intestazioni},
          sys.stdout)

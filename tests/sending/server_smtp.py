#!/usr/bin/python3
"""A local SMTP server for the tests and the benchmark.

Listens on 127.0.0.1, prints the chosen port on the first line of stdout and
saves every accepted message in the output folder as NNNNNN.eml: one line of
JSON with the envelope ({"mittente", "destinatari", "connessione"}), then the
raw data exactly as received. Every AUTH attempt is appended to
autenticazioni.jsonl (user name and outcome, never the password). Stops on
SIGTERM.

Needs Debian's python3-aiosmtpd: run it with /usr/bin/python3.
"""

import argparse
import asyncio
import itertools
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Archivio:
    """Writes the messages; each file appears whole (written aside, then renamed)."""

    def __init__(self, cartella):
        self.cartella = cartella
        self.numero = itertools.count(1)
        os.makedirs(cartella, exist_ok=True)

    def salva(self, mittente, destinatari, connessione, dati):
        nome = "%06d.eml" % next(self.numero)
        provvisorio = os.path.join(self.cartella, "." + nome + ".tmp")
        busta = {"mittente": mittente, "destinatari": destinatari, "connessione": connessione}
        with open(provvisorio, "wb") as f:
            f.write(json.dumps(busta).encode("utf-8") + b"\n")
            f.write(dati)
        os.replace(provvisorio, os.path.join(self.cartella, nome))

    def annota_autenticazione(self, riga):
        with open(os.path.join(self.cartella, "autenticazioni.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(riga) + "\n")


class Gestore:
    def __init__(self, archivio, rifiuta_rcpt, rifiuta_data):
        self.archivio = archivio
        self.rifiuta_rcpt = {a.lower() for a in rifiuta_rcpt}
        self.rifiuta_data = rifiuta_data

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.rifiuta_rcpt:
            return "550 5.1.1 Destinatario rifiutato: " + address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.rifiuta_data:
            return "554 5.6.0 Messaggio rifiutato"
        self.archivio.salva(envelope.mail_from, list(envelope.rcpt_tos), session.connessione, envelope.original_content)
        return "250 OK messaggio accettato"


class Autenticatore:
    def __init__(self, archivio, utente, password):
        self.archivio = archivio
        self.utente = utente
        self.password = password

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        utente = auth_data.login.decode("utf-8", "replace")
        riuscita = auth_data.login == self.utente.encode() and auth_data.password == self.password.encode()
        self.archivio.annota_autenticazione(
            {"meccanismo": mechanism, "utente": utente, "riuscita": riuscita, "tls": server.tls_attivo()}
        )
        if riuscita:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)


contatore_connessioni = itertools.count(1)


class SmtpNumerato(SMTP):
    """Numbers each connection, so that the tests can see whether one was reused."""

    def connection_made(self, transport):
        super().connection_made(transport)
        self.session.connessione = next(contatore_connessioni)

    def tls_attivo(self):
        return self.session.ssl is not None or self.transport.get_extra_info("sslcontext") is not None

    def _create_session(self):
        sessione = super()._create_session()
        sessione.connessione = 0
        return sessione


class Muto(asyncio.Protocol):
    """Accepts the connection and never says a word."""

    def connection_made(self, transport):
        self.transport = transport


class Scortese(asyncio.Protocol):
    """Refuses the session in the greeting."""

    def __init__(self, codice):
        self.codice = codice

    def connection_made(self, transport):
        transport.write(("%d 4.3.2 Servizio non disponibile\r\n" % self.codice).encode())
        transport.close()


def contesto_tls(cert, chiave):
    contesto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contesto.load_cert_chain(cert, chiave)
    return contesto


def main():
    p = argparse.ArgumentParser(description="SMTP server for the tests")
    p.add_argument("--porta", type=int, default=0, help="0 for a free port")
    p.add_argument("--cartella", required=True, help="where the messages are saved")
    p.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"), help="offer and require STARTTLS")
    p.add_argument("--smtps", nargs=2, metavar=("CERT", "KEY"), help="TLS from the start")
    p.add_argument("--auth", metavar="USER:PASSWORD", help="offer AUTH PLAIN and LOGIN and require it")
    p.add_argument("--rifiuta-rcpt", action="append", default=[], metavar="ADDRESS", help="550 for this recipient")
    p.add_argument("--rifiuta-data", action="store_true", help="554 after DATA")
    p.add_argument("--muto", action="store_true", help="accept TCP and never answer")
    p.add_argument("--refuse-greeting", type=int, metavar="CODE", help="greet with this code and hang up")
    a = p.parse_args()
    # Plain AUTH on the loopback is deliberate here: keep the test output quiet about it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    archivio = Archivio(a.cartella)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    ssl_iniziale = None
    if a.muto:
        fabbrica = Muto
    elif a.refuse_greeting:
        fabbrica = lambda: Scortese(a.refuse_greeting)
    else:
        parametri = {"hostname": "prova.localhost", "decode_data": False}
        if a.starttls:
            parametri["tls_context"] = contesto_tls(*a.starttls)
            parametri["require_starttls"] = True
        if a.smtps:
            ssl_iniziale = contesto_tls(*a.smtps)
        if a.auth:
            utente, _, password = a.auth.partition(":")
            parametri["authenticator"] = Autenticatore(archivio, utente, password)
            parametri["auth_required"] = True
            # Plain AUTH is allowed where no STARTTLS is offered (the loopback tests, and SMTPS, which
            # is TLS from the first byte).
            parametri["auth_require_tls"] = bool(a.starttls)
        gestore = Gestore(archivio, a.rifiuta_rcpt, a.rifiuta_data)
        fabbrica = lambda: SmtpNumerato(gestore, loop=loop, **parametri)

    server = loop.run_until_complete(loop.create_server(fabbrica, "127.0.0.1", a.porta, ssl=ssl_iniziale))
    porta = server.sockets[0].getsockname()[1]
    print(porta, flush=True)

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A local SMTP server for the tests and the benchmark.

Listens on 127.0.0.1, prints the chosen port on the first line of stdout and
saves every accepted message in the output folder as NNNNNN.eml: one line of
JSON with the envelope ({"mittente", "destinatari", "connessione"}), then the
raw data exactly as received (with --solo-busta, the envelope and the data's
size only). Every AUTH attempt is appended to autenticazioni.jsonl (user name
and outcome, never the password), and every session, when it ends, to
sessioni.jsonl ({"connessione", "quit": the client said QUIT,
"chiusa_dal_server": the server hung up first}). Stops on SIGTERM.

For the round trip of a mail: --maildir DIR also delivers every accepted
message into that Maildir folder (as a delivery agent does: tmp/, then new/,
with the folder's owner), and --authentication-results TEXT puts an
Authentication-Results header on top of it, as a receiving server does
({mittente} and {dominio} stand for the envelope sender and its domain).

--pipelining and --chunking (BDAT) offer those extensions of RFC 2920 and 3030.

Faults, for the tests of what the client does when the server misbehaves: a
reply code instead of going on (--risposta), silence (--silenzio), a reset in
the middle of the data (--reset-in-data), a STARTTLS that is not followed by
TLS (--tls-rotto), besides --muto, --refuse-greeting, --rifiuta-rcpt and
--rifiuta-data. --mittente-utente refuses, as providers do, a sender other
than the logged-in account. --solo limits every fault to some connections (greeting,
EHLO, STARTTLS) or mail transactions (MAIL to the end of the data), both
counted from 1 over the server's life, so that a client can be seen to
succeed on its next try.

Needs Debian's python3-aiosmtpd: run it with /usr/bin/python3.
"""

import argparse
import asyncio
import collections
import itertools
import json
import logging
import os
import signal
import socket
import ssl
import struct
import sys
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, TLSSetupException


class Archivio:
    """Writes the messages; each file appears whole (written aside, then renamed)."""

    def __init__(self, cartella, maildir=None, autenticazione=None, solo_busta=False):
        self.cartella = cartella
        self.solo_busta = solo_busta
        self.maildir = maildir
        self.autenticazione = autenticazione
        self.numero = itertools.count(1)
        self.consegne = itertools.count(1)
        os.makedirs(cartella, exist_ok=True)

    def consegna(self, mittente, dati):
        """The message as a receiving server stores it: with its Authentication-Results, in the Maildir."""
        if self.autenticazione is not None:
            dominio = mittente.rpartition("@")[2]
            intestazione = self.autenticazione.replace("{mittente}", mittente).replace("{dominio}", dominio)
            dati = b"Authentication-Results: " + intestazione.encode("utf-8") + b"\r\n" + dati
        if self.maildir is not None:
            stato = os.stat(self.maildir)
            nome = "%d.%d_%d.nembrola-prova" % (time.time(), os.getpid(), next(self.consegne))
            provvisorio = os.path.join(self.maildir, "tmp", nome)
            with open(provvisorio, "wb") as f:
                f.write(dati)
            os.chown(provvisorio, stato.st_uid, stato.st_gid)
            os.rename(provvisorio, os.path.join(self.maildir, "new", nome))
        return dati

    def salva(self, mittente, destinatari, connessione, in_fila, dati):
        dati = self.consegna(mittente, dati)
        nome = "%06d.eml" % next(self.numero)
        provvisorio = os.path.join(self.cartella, "." + nome + ".tmp")
        busta = {"mittente": mittente, "destinatari": destinatari, "connessione": connessione, "in_fila": in_fila,
                 "byte": len(dati)}
        with open(provvisorio, "wb") as f:
            f.write(json.dumps(busta).encode("utf-8") + b"\n")
            if not self.solo_busta:
                f.write(dati)
        os.replace(provvisorio, os.path.join(self.cartella, nome))

    def annota(self, nome, riga):
        with open(os.path.join(self.cartella, nome), "a", encoding="utf-8") as f:
            f.write(json.dumps(riga) + "\n")


# What the server says when --risposta makes it refuse a step.
TESTI_RISPOSTA = {
    "mail": "Mittente non accettato",
    "rcpt": "Destinatario non accettato",
    "data": "Comando DATA non accettato",
    "fine": "Messaggio non accettato",
}


class Guasto:
    """The faults asked for on the command line, and which connections or transactions they hit."""

    def __init__(self, a):
        self.solo = None if a.solo is None else {int(n) for n in a.solo.split(",")}
        self.risposte = {fase: int(codice) for fase, codice in a.risposta}
        self.silenzio = set(a.silenzio)
        self.reset_in_data = a.reset_in_data
        self.tls_rotto = a.tls_rotto
        # A provider's limits.
        self.chiudi_dopo = a.chiudi_dopo
        self.limite_messaggi = a.limite_messaggi
        self.max_rcpt = a.max_rcpt
        self.max_rcpt_con_rifiutati = a.max_rcpt_con_rifiutati
        self.rinvii_da_fare = a.rinvia_messaggi
        self.limite_finestra = a.limite_finestra
        self.accettati_quando = collections.deque()

    def limite_superato(self):
        """True when the mails taken in the last window are as many as the limit allows."""
        if self.limite_finestra is None:
            return False
        quanti, secondi = self.limite_finestra
        adesso = time.monotonic()
        while self.accettati_quando and self.accettati_quando[0] <= adesso - secondi:
            self.accettati_quando.popleft()
        return len(self.accettati_quando) >= quanti

    def rinvia_messaggio(self):
        """True for the first mails that must be put off with 451."""
        if self.rinvii_da_fare <= 0:
            return False
        self.rinvii_da_fare -= 1
        return True

    def colpisce(self, numero):
        return self.solo is None or numero in self.solo

    def risposta(self, fase, numero):
        """The refusal for this step, or None to go on."""
        codice = self.risposte.get(fase)
        if codice is None or not self.colpisce(numero):
            return None
        return "%d %d.0.0 %s" % (codice, codice // 100, TESTI_RISPOSTA[fase])

    def muto_su(self, fase, numero):
        return fase in self.silenzio and self.colpisce(numero)


async def tace():
    """Never answers; the wait ends when the client goes (the session is cancelled then)."""
    await asyncio.get_running_loop().create_future()


class Gestore:
    def __init__(self, archivio, guasto, rifiuta_rcpt, rinvia_rcpt, rifiuta_data, mittente_utente, pipelining,
                 chunking=False):
        self.archivio = archivio
        self.pipelining = pipelining
        self.chunking = chunking
        self.guasto = guasto
        self.rifiuta_rcpt = {a.lower() for a in rifiuta_rcpt}
        self.rinvia_rcpt = {a.lower() for a in rinvia_rcpt}
        self.rifiuta_data = rifiuta_data
        self.mittente_utente = mittente_utente

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # aiosmtpd reads one command at a time, so it takes pipelined commands as they come; it just never says so.
        session.host_name = hostname
        if self.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        if self.chunking:
            responses.insert(len(responses) - 1, "250-CHUNKING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        # As a provider's submission service: the sender must be the logged-in account's own address.
        if self.mittente_utente and session.authenticated:
            utente = session.auth_data.login.decode("utf-8", "replace")
            if address.lower() != utente.lower():
                return "553 5.7.1 <%s>: Sender address rejected: not owned by user %s" % (address, utente)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # Some servers (Exim) count the refused recipients towards the limit too.
        rifiutati = getattr(envelope, "rcpt_rifiutati", 0)
        contati = len(envelope.rcpt_tos) + (rifiutati if self.guasto.max_rcpt_con_rifiutati else 0)
        if self.guasto.max_rcpt is not None and contati >= self.guasto.max_rcpt:
            return "452 4.5.3 Troppi destinatari"
        if address.lower() in self.rifiuta_rcpt and self.guasto.colpisce(session.transazione):
            envelope.rcpt_rifiutati = rifiutati + 1
            return "550 5.1.1 Destinatario rifiutato: " + address
        if address.lower() in self.rinvia_rcpt and self.guasto.colpisce(session.transazione):
            return "450 4.2.1 Casella occupata: " + address
        envelope.rcpt_tos.append(address)
        # Pipelined: when the first recipient is read, the client has already sent what follows it.
        if len(envelope.rcpt_tos) == 1:
            envelope.in_fila = len(server._reader._buffer) > 0
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.guasto.muto_su("fine", session.transazione):
            await tace()
        rifiuto = self.guasto.risposta("fine", session.transazione)
        if rifiuto:
            return rifiuto
        if self.rifiuta_data and self.guasto.colpisce(session.transazione):
            return "554 5.6.0 Messaggio rifiutato"
        if self.guasto.rinvia_messaggio():
            return "451 4.3.0 Riprovare piu' tardi"
        if self.guasto.limite_finestra is not None:
            self.guasto.accettati_quando.append(time.monotonic())
        session.messaggi_accettati += 1
        self.archivio.salva(envelope.mail_from, list(envelope.rcpt_tos), session.connessione,
                            getattr(envelope, "in_fila", False), envelope.original_content)
        return "250 OK messaggio accettato"

    async def handle_exception(self, error):
        # A client that refuses the certificate breaks off the handshake: expected in the tests, no traceback.
        if not isinstance(error, TLSSetupException):
            logging.getLogger("mail.log").exception("SMTP session exception")
        return "500 Error: (%s) %s" % (error.__class__.__name__, error)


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
        self.archivio.annota(
            "autenticazioni.jsonl",
            {"meccanismo": mechanism, "utente": utente, "riuscita": riuscita, "tls": server.tls_attivo()}
        )
        if riuscita:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)


contatore_connessioni = itertools.count(1)
contatore_transazioni = itertools.count(1)


class SmtpNumerato(SMTP):
    """Numbers each connection, so that the tests can see whether one was reused, and each mail transaction;
    plays the faults of the steps after the greeting."""

    def __init__(self, numero, guasto, archivio, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.numero = numero
        self.guasto = guasto
        self.archivio = archivio
        self.annotata = False

    def connection_made(self, transport):
        super().connection_made(transport)
        self.session.connessione = self.numero

    def connection_lost(self, error):
        # Once a connection, though STARTTLS hands it from one transport to another.
        if self.session is not None and not self.annotata:
            self.annotata = True
            self.archivio.annota(
                "sessioni.jsonl",
                {"connessione": self.numero, "quit": self.session.quit,
                 "chiusa_dal_server": self.session.chiusa_dal_server},
            )
        super().connection_lost(error)

    def chiudi(self):
        """The server hangs up first."""
        self.session.chiusa_dal_server = True
        self.transport.close()

    def tls_attivo(self):
        return self.session.ssl is not None or self.transport.get_extra_info("sslcontext") is not None

    def _create_session(self):
        sessione = super()._create_session()
        sessione.connessione = 0
        sessione.transazione = 0
        sessione.messaggi_accettati = 0
        sessione.quit = False
        sessione.chiusa_dal_server = False
        return sessione

    async def guasto_su(self, fase, numero):
        """Plays the fault of this step, if any: True when the step must not go on."""
        if self.guasto.muto_su(fase, numero):
            await tace()
        rifiuto = self.guasto.risposta(fase, numero)
        if rifiuto is None:
            return False
        await self.push(rifiuto)
        if rifiuto.startswith("421"):
            # 421 closes the session, as a server that is shutting down does.
            self.chiudi()
        return True

    async def smtp_QUIT(self, arg):
        self.session.quit = True
        await super().smtp_QUIT(arg)

    async def smtp_EHLO(self, hostname):
        if self.guasto.muto_su("ehlo", self.session.connessione):
            await tace()
        await super().smtp_EHLO(hostname)

    async def smtp_STARTTLS(self, arg):
        if not (self.guasto.tls_rotto and self.tls_context and self.guasto.colpisce(self.session.connessione)):
            await super().smtp_STARTTLS(arg)
            return
        # Agrees to TLS, then answers the client's handshake (read whole, so that closing sends no reset) with
        # plain text.
        await self.push("220 Ready to start TLS")
        await self._reader.read(65536)
        self.transport.write(b"Questa non e' una connessione protetta\r\n")
        self.chiudi()

    async def smtp_MAIL(self, arg):
        chiudi_dopo = self.guasto.chiudi_dopo
        if chiudi_dopo is not None and self.session.messaggi_accettati >= chiudi_dopo:
            await self.push("421 4.7.0 Troppi messaggi su questa connessione")
            self.chiudi()
            return
        # As OpenSMTPD's "smtp limit max-mails": a refusal for now, and the connection stays open.
        limite = self.guasto.limite_messaggi
        if limite is not None and self.session.messaggi_accettati >= limite:
            await self.push("452 4.5.3 Too many recipients: Too many messages sent")
            return
        if self.guasto.limite_superato():
            await self.push("450 4.7.1 Limite di invii al minuto superato")
            return
        self.session.transazione = next(contatore_transazioni)
        if not await self.guasto_su("mail", self.session.transazione):
            await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        if not await self.guasto_su("rcpt", self.session.transazione):
            await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        if await self.guasto_su("data", self.session.transazione):
            return
        reset = self.guasto.reset_in_data and self.guasto.colpisce(self.session.transazione)
        if not (reset and self.envelope.rcpt_tos):
            await super().smtp_DATA(arg)
            return
        # Takes the first line of the message, then resets the connection (RST, not a clean close).
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.readuntil(b"\r\n")
        trasporto = self._original_transport or self.transport
        trasporto.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        trasporto.abort()


    async def smtp_BDAT(self, arg):
        """BDAT (RFC 3030), offered with --chunking: the chunk is read whole whatever the answer, then a LAST one is
        taken as the text after DATA is."""
        parti = (arg or "").split()
        if not (self.event_handler.chunking and 1 <= len(parti) <= 2 and parti[0].isdigit()
                and parti[1:] in ([], ["LAST"])):
            await self.push("501 5.5.4 Syntax: BDAT size [LAST]")
            return
        pezzo = await self._reader.readexactly(int(parti[0]))
        if await self.check_helo_needed() or await self.check_auth_needed("BDAT"):
            return
        if not self.envelope.mail_from:
            await self.push("503 5.5.1 Error: need MAIL command")
            return
        if not self.envelope.rcpt_tos:
            await self.push("554 5.5.1 Error: no valid recipients")
            return
        if await self.guasto_su("data", self.session.transazione):
            return
        self.envelope.pezzi = getattr(self.envelope, "pezzi", b"") + pezzo
        if len(parti) == 1:
            await self.push("250 2.0.0 %d octets received" % len(pezzo))
            return
        self.envelope.content = self.envelope.original_content = self.envelope.pezzi
        esito = await self._call_handler_hook("DATA")
        self._set_post_data_state()
        await self.push(esito)
        if esito.startswith("421"):
            # The chunks after it are in the buffer already: a server closing the session takes none of them.
            self.chiudi()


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
    p.add_argument("--rinvia-rcpt", action="append", default=[], metavar="ADDRESS",
                   help="450 for this recipient (a temporary refusal)")
    p.add_argument("--rifiuta-data", action="store_true", help="554 after DATA")
    p.add_argument("--mittente-utente", action="store_true",
                   help="with --auth: 553 at MAIL FROM for a sender other than the logged-in user name")
    p.add_argument("--pipelining", action="store_true", help="offer PIPELINING (RFC 2920) in the EHLO reply")
    p.add_argument("--chunking", action="store_true", help="offer CHUNKING (RFC 3030) in the EHLO reply and take BDAT")
    p.add_argument("--muto", action="store_true", help="accept TCP and never answer")
    p.add_argument("--refuse-greeting", type=int, metavar="CODE", help="greet with this code and hang up")
    p.add_argument("--risposta", nargs=2, action="append", default=[], metavar=("STEP", "CODE"),
                   help="answer this step (mail, rcpt: every recipient, data: the DATA command, fine: the end of "
                        "the data) with this code; 421 also closes the connection")
    p.add_argument("--silenzio", action="append", default=[], choices=("ehlo", "mail", "rcpt", "data", "fine"),
                   help="never answer this step")
    p.add_argument("--reset-in-data", action="store_true", help="reset the connection in the middle of the data")
    p.add_argument("--tls-rotto", action="store_true", help="with --starttls: plain text instead of the handshake")
    p.add_argument("--chiudi-dopo", type=int, metavar="N",
                   help="421 and close at the MAIL after N mails taken on one connection")
    p.add_argument("--limite-messaggi", type=int, metavar="N",
                   help="452 4.5.3 at the MAIL after N mails taken on one connection, which stays open")
    p.add_argument("--max-rcpt", type=int, metavar="K", help="452 4.5.3 for every recipient beyond K in a mail")
    p.add_argument("--max-rcpt-con-rifiutati", action="store_true",
                   help="with --max-rcpt: the refused recipients count towards K too, as in Exim")
    p.add_argument("--rinvia-messaggi", type=int, default=0, metavar="M", help="451 at the end of the first M mails")
    p.add_argument("--limite-finestra", nargs=2, type=float, metavar=("MAILS", "SECONDS"),
                   help="450 at MAIL while this many mails were taken in the last SECONDS")
    p.add_argument("--solo-busta", action="store_true",
                   help="keep only the envelope and the size of each message, not its data (long benchmarks)")
    p.add_argument("--maildir", metavar="DIR", help="also deliver every accepted message into this Maildir folder")
    p.add_argument("--authentication-results", metavar="TEXT",
                   help="put this Authentication-Results header on every accepted message ({mittente}, {dominio})")
    p.add_argument("--solo", metavar="N[,N...]",
                   help="the faults hit only these connections (greeting, EHLO, STARTTLS) or mail transactions "
                        "(from MAIL on), counted from 1; every one by default")
    a = p.parse_args()
    for fase, codice in a.risposta:
        if fase not in TESTI_RISPOSTA or not codice.isdigit() or not 400 <= int(codice) <= 599:
            p.error("--risposta: STEP is mail, rcpt, data or fine and CODE is 400 to 599")
    # Plain AUTH on the loopback is deliberate here: keep the test output quiet about it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    archivio = Archivio(a.cartella, a.maildir, a.authentication_results, a.solo_busta)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    guasto = Guasto(a)
    ssl_iniziale = None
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
    gestore = Gestore(archivio, guasto, a.rifiuta_rcpt, a.rinvia_rcpt, a.rifiuta_data, a.mittente_utente,
                      a.pipelining, a.chunking)

    def fabbrica():
        numero = next(contatore_connessioni)
        if a.muto and guasto.colpisce(numero):
            return Muto()
        if a.refuse_greeting and guasto.colpisce(numero):
            return Scortese(a.refuse_greeting)
        return SmtpNumerato(numero, guasto, archivio, gestore, loop=loop, **parametri)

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

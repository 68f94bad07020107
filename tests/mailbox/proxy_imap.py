#!/usr/bin/python3
"""A fault proxy between an IMAP client and the tests' Dovecot.

Listens on 127.0.0.1, prints the chosen port on the first line of stdout
and relays every connection to the server's plain port (--server PORT),
taking STARTTLS out of the server's capabilities so that the traffic stays
readable. At the N-th client command that starts with the words of
--comando (counted over the proxy's life, from 1) it does the fault of
--guasto:

  uccidi      kills the server (--pid: Dovecot's master and every process
              under it) before the command reaches it
  azzera      resets the client's connection (RST) instead of passing the
              command on
  muto        passes nothing more either way, and keeps the connection open
  spazzatura  answers the command with bytes no IMAP server writes
  letterale   passes the command on, then announces the first literal of
              the answer 1000 bytes longer than it is, and closes after it

Without --guasto it only relays. Stops on SIGTERM. Standard library only.
"""

import argparse
import asyncio
import os
import re
import signal
import socket
import struct
import sys

LETTERALE = re.compile(rb"\{(\d+)\+?\}\r?\n$")


def discendenti(pid):
    """The processes under pid, from /proc."""
    figli = {}
    for voce in os.listdir("/proc"):
        if not voce.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % voce, "rb") as f:
                campi = f.read().rsplit(b")", 1)[1].split()
            figli.setdefault(int(campi[1]), []).append(int(voce))
        except (OSError, IndexError, ValueError):
            continue
    uscita, da_vedere = [], [pid]
    while da_vedere:
        p = da_vedere.pop()
        for f in figli.get(p, []):
            uscita.append(f)
            da_vedere.append(f)
    return uscita


def uccidi(pid):
    for p in [pid] + discendenti(pid):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass


def senza_starttls(riga):
    if b"CAPABILITY" in riga.upper():
        riga = re.sub(rb" STARTTLS\b", b"", riga)
        riga = re.sub(rb" LOGINDISABLED\b", b"", riga)
    return riga


class Proxy:
    def __init__(self, argomenti):
        self.a = argomenti
        self.contati = 0
        self.parole = argomenti.comando.upper().encode() if argomenti.comando else None

    def colpito(self, riga):
        """Whether this client command is the one the fault is for."""
        if self.parole is None:
            return False
        parti = riga.split(b" ", 1)
        if len(parti) < 2 or not parti[1].upper().startswith(self.parole):
            return False
        self.contati += 1
        return self.contati == self.a.volta

    async def connessione(self, cliente_r, cliente_w):
        try:
            server_r, server_w = await asyncio.open_connection("127.0.0.1", self.a.server)
        except OSError:
            cliente_w.close()
            return
        stato = {"letterale": False, "fermo": False}
        verso_server = asyncio.ensure_future(self.dal_cliente(cliente_r, cliente_w, server_w, stato))
        verso_cliente = asyncio.ensure_future(self.dal_server(server_r, cliente_w, stato))
        await asyncio.wait([verso_server, verso_cliente], return_when=asyncio.FIRST_COMPLETED)
        if stato["fermo"]:
            # Silent: the client is left waiting until it gives up.
            await asyncio.wait([verso_server])
        for compito in (verso_server, verso_cliente):
            compito.cancel()
        for w in (server_w, cliente_w):
            try:
                w.close()
            except Exception:
                pass

    async def dal_cliente(self, cliente_r, cliente_w, server_w, stato):
        while True:
            riga = await cliente_r.readline()
            if not riga:
                return
            if stato["fermo"]:
                continue
            if self.colpito(riga):
                guasto = self.a.guasto
                if guasto == "uccidi":
                    uccidi(self.a.pid)
                    await asyncio.sleep(3600)
                if guasto == "azzera":
                    presa = cliente_w.get_extra_info("socket")
                    presa.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    cliente_w.transport.abort()
                    return
                if guasto == "muto":
                    stato["fermo"] = True
                    continue
                if guasto == "spazzatura":
                    cliente_w.write(b"\x16\x03\x01\xfe garbage \xff\r\n")
                    await cliente_w.drain()
                    continue
                if guasto == "letterale":
                    stato["letterale"] = True
            server_w.write(riga)
            await server_w.drain()

    async def dal_server(self, server_r, cliente_w, stato):
        while True:
            riga = await server_r.readline()
            if not riga:
                return
            if stato["fermo"]:
                continue
            m = LETTERALE.search(riga)
            if m and stato["letterale"]:
                dimensione = int(m.group(1))
                cliente_w.write(riga[: m.start()] + b"{%d}\r\n" % (dimensione + 1000))
                cliente_w.write(await server_r.readexactly(dimensione))
                await cliente_w.drain()
                return
            cliente_w.write(senza_starttls(riga))
            if m:
                cliente_w.write(await server_r.readexactly(int(m.group(1))))
            await cliente_w.drain()


async def principale(argomenti):
    proxy = Proxy(argomenti)
    server = await asyncio.start_server(proxy.connessione, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    fine = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, fine.set)
    await fine.wait()
    server.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--server", type=int, required=True, help="the IMAP server's plain port on 127.0.0.1")
    p.add_argument("--guasto", choices=["uccidi", "azzera", "muto", "spazzatura", "letterale"])
    p.add_argument("--comando", help='the words the command starts with, e.g. "UID FETCH"')
    p.add_argument("--volta", type=int, default=1, help="which of those commands, from 1")
    p.add_argument("--pid", type=int, help="the server's master process, for uccidi")
    argomenti = p.parse_args()
    if argomenti.guasto and not argomenti.comando:
        p.error("--guasto wants --comando")
    if argomenti.guasto == "uccidi" and not argomenti.pid:
        p.error("uccidi wants --pid")
    asyncio.run(principale(argomenti))
    return 0


if __name__ == "__main__":
    sys.exit(main())

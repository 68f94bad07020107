#!/usr/bin/python3
"""A TCP proxy that holds every chunk for a while, in each direction: a server at a real distance, on the
loopback.

    ritardo.py --verso HOST:PORT --ms 10 [--porta 0]

Listens on 127.0.0.1 (a free port by default), prints the port on the first line of stdout, and forwards each
connection to --verso. Each chunk read from either side is written to the other side --ms milliseconds after it
was read; chunks keep their order and do not wait for one another, so a round trip costs 2 x --ms however much is
in flight (like a link with that latency and plenty of bandwidth). A half close is passed on after the same delay.
Stops on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import signal
import sys


async def pompa(lettore, scrittore, ritardo):
    """Copies one direction: each chunk leaves `ritardo` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    coda = asyncio.Queue()

    async def leggi():
        try:
            while True:
                dati = await lettore.read(65536)
                await coda.put((loop.time() + ritardo, dati))
                if not dati:
                    return
        except OSError:
            await coda.put((loop.time() + ritardo, b""))

    async def scrivi():
        try:
            while True:
                quando, dati = await coda.get()
                attesa = quando - loop.time()
                if attesa > 0:
                    await asyncio.sleep(attesa)
                if not dati:
                    if scrittore.can_write_eof():
                        scrittore.write_eof()
                    return
                scrittore.write(dati)
                await scrittore.drain()
        except OSError:
            return  # the other side went: nothing more to pass on

    await asyncio.gather(leggi(), scrivi())


async def principale(a):
    host, _, porta = a.verso.rpartition(":")
    ritardo = a.ms / 1000.0

    async def collega(lettore_c, scrittore_c):
        try:
            lettore_s, scrittore_s = await asyncio.open_connection(host, int(porta))
        except OSError:
            scrittore_c.close()
            return
        try:
            await asyncio.gather(pompa(lettore_c, scrittore_s, ritardo), pompa(lettore_s, scrittore_c, ritardo))
        finally:
            scrittore_s.close()
            scrittore_c.close()

    server = await asyncio.start_server(collega, "127.0.0.1", a.porta)
    print(server.sockets[0].getsockname()[1], flush=True)
    fermo = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, fermo.set)
    loop.add_signal_handler(signal.SIGINT, fermo.set)
    async with server:
        await fermo.wait()


def main():
    p = argparse.ArgumentParser(description="TCP proxy with a fixed delay in each direction")
    p.add_argument("--verso", required=True, metavar="HOST:PORT")
    p.add_argument("--ms", type=float, default=10.0, help="delay of each chunk, each way (default 10)")
    p.add_argument("--porta", type=int, default=0)
    asyncio.run(principale(p.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())

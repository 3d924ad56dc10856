#!/usr/bin/python3
"""An FTP server on 127.0.0.1 whose every reply on the control connection
arrives a fixed time late, as over a link with that much latency.

Prints the chosen port on its first line of standard output. It counts what the
clients ask of it: control connections, data connections (active and passive),
commands by name, replies, and waits (replies a client has to wait a delay
for; a reply made while an earlier one is still held arrives with it). SIGUSR1 writes the counts since the previous SIGUSR1 to
the --counts file (written whole, then renamed into place) and starts again
from zero; SIGTERM and the end of the lifetime write them too and end the
server.

Replies are held back on the server's event loop rather than by sleeping, so
several clients at once (lftp's --parallel) each see the delay once per reply
instead of waiting for one another's.

    slow_ftp_server.py --user U --password P --home DIR [--delay-ms 20] [--counts FILE] [--trace FILE]

--trace writes one line per command name, reply and data connection, with the
time and the number of the control connection: enough to see which replies a
client waits for, without its file names or password.
"""

import argparse
import collections
import json
import os
import re
import signal
import sys
import time


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--home", required=True)
    p.add_argument("--delay-ms", type=float, default=20, help="how late every reply is sent")
    p.add_argument("--counts", help="file the counts are written to on SIGUSR1 and at the end")
    p.add_argument("--trace", help="file that gets one line per command name and per reply, with times")
    p.add_argument("--lifetime", type=int, default=3600, help="seconds before the server ends itself")
    return p.parse_args()


FINAL_REPLY = re.compile(r"^[1-5][0-9][0-9] ")


class Counts:
    def __init__(self):
        self.reset()

    def reset(self):
        self.control = 0
        self.data = 0
        self.replies = 0
        self.waits = 0
        self.commands = collections.Counter()

    def as_dict(self):
        return {
            "control_connections": self.control,
            "data_connections": self.data,
            "commands": sum(self.commands.values()),
            "replies": self.replies,
            "waits": self.waits,
            "by_command": dict(sorted(self.commands.items())),
        }


def main():
    args = parse_args()
    import logging
    logging.basicConfig(level=logging.CRITICAL)

    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    delay = max(0.0, args.delay_ms / 1000.0)
    counts = Counts()
    trace_file = open(args.trace, "w", buffering=1) if args.trace else None
    started = time.monotonic()

    def trace(handler, text):
        if trace_file:
            trace_file.write("%9.3f %4d %s\n" % (time.monotonic() - started, handler._number, text))

    class Handler(FTPHandler):
        use_sendfile = False
        permit_foreign_addresses = False
        banner = "slow server ready"
        timeout = 300

        # Held replies in the order they were made: (due time, bytes, final
        # reply lines), where None stands for "close once everything before
        # has gone".
        _held = None
        _held_finals = 0
        _release = None

        _number = 0

        def on_connect(self):
            counts.control += 1
            self._number = counts.control

        def pre_process_command(self, line, cmd, arg):
            # The name only: arguments hold passwords and file names.
            counts.commands[cmd] += 1
            trace(self, "> " + cmd)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def _on_dtp_connection(self):
            counts.data += 1
            trace(self, "= data connection")
            # The connector has handed its socket to the data channel. Left in
            # place, the next PORT closes it again and so unregisters its old
            # descriptor number, which by then may belong to another client's
            # socket; that client then waits forever (lftp --parallel does).
            self._dtp_connector = None
            return FTPHandler._on_dtp_connection(self)

        def push(self, s):
            self._hold(s)

        def close_when_done(self):
            self._hold(None)

        def _hold(self, item):
            # Final reply lines only ("226 ..."); a multi-line reply is one.
            finals = 0 if item is None else sum(1 for line in item.split("\r\n") if FINAL_REPLY.match(line))
            counts.replies += finals
            # A reply made while another is still held reaches the client with
            # it (the 125 and 226 of a short listing): one wait for both.
            if finals and not self._held_finals:
                counts.waits += 1
            if delay <= 0:
                return self._send(item)
            if self._held is None:
                self._held = collections.deque()
            self._held.append((time.monotonic() + delay, item, finals))
            self._held_finals += finals
            if self._release is None:
                self._release = self.ioloop.call_later(delay, self._send_due, _errback=self.handle_error)

        def _send(self, item):
            if item is None:
                FTPHandler.close_when_done(self)
            else:
                trace(self, "< " + item.rstrip().replace("\r\n", " | ")[:60])
                FTPHandler.push(self, item)

        def _send_due(self):
            self._release = None
            if self._closed:
                self._held.clear()
                return
            now = time.monotonic()
            while self._held and self._held[0][0] <= now + 0.0005:
                _, item, finals = self._held.popleft()
                self._held_finals -= finals
                self._send(item)
            if self._held:
                self._release = self.ioloop.call_later(max(0.0005, self._held[0][0] - now), self._send_due,
                                                       _errback=self.handle_error)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", 0), Handler)
    sys.stdout.write("%d\n" % server.address[1])
    sys.stdout.flush()

    def write_counts():
        if not args.counts:
            return
        temporary = args.counts + ".part"
        with open(temporary, "w") as f:
            json.dump(counts.as_dict(), f, indent=1)
            f.write("\n")
        os.replace(temporary, args.counts)

    def on_usr1(*_):
        write_counts()
        counts.reset()

    def on_end(*_):
        write_counts()
        os._exit(0)

    signal.signal(signal.SIGUSR1, on_usr1)
    signal.signal(signal.SIGTERM, on_end)
    signal.signal(signal.SIGALRM, on_end)
    signal.alarm(max(1, args.lifetime))
    # pyftpdlib's own loop takes a next timer due at once (0 s) for "wait
    # without end", which can strand a held reply when a close schedules such a
    # timer from inside another timer; never wait less than half a millisecond.
    loop = server.ioloop
    wait = None
    while True:
        loop.poll(wait)
        due = loop.sched.poll()
        wait = None if due is None else max(due, 0.0005)


if __name__ == "__main__":
    main()

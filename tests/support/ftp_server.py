#!/usr/bin/python3
"""A small FTP server for the tests, on 127.0.0.1 only.

Prints the chosen port on its first line of standard output, then serves until
it is stopped or its lifetime runs out. Options let a test meet the servers it
must survive: one that refuses every log-in, one that drops the connection in
the middle of a transfer, one without the modern listing and time commands,
one that will not rename over an existing file, one that refuses downloads,
and one that accepts connections but never answers. SIGUSR1 closes every
control connection as an idle time-out would.
"""

import argparse
import os
import signal
import socket
import sys


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--home", required=True)
    p.add_argument("--lifetime", type=int, default=600, help="seconds before the server ends itself")
    p.add_argument("--refuse-login", action="store_true")
    p.add_argument("--drop-after", type=int, default=-1,
                   help="close data and control connection after this many bytes of a file transfer")
    p.add_argument("--plain", action="store_true", help="no MLSD, MLST, MDTM or MFMT: LIST only")
    p.add_argument("--no-rename-over", action="store_true", help="RNTO onto an existing file fails")
    p.add_argument("--idle-timeout", type=float, default=0, help="close control connections idle this long")
    p.add_argument("--refuse-download", action="store_true", help="RETR always fails")
    p.add_argument("--silent", action="store_true", help="accept connections, never answer")
    p.add_argument("--refuse-port", action="store_true",
                   help="PORT and EPRT fail, as when the server cannot connect back through NAT")
    p.add_argument("--trickle", action="store_true",
                   help="listings send one short line a second and never end")
    return p.parse_args()


def announce(port):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def run_silent():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    announce(listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # kept open and never written to


def run_ftp(args):
    from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
    from pyftpdlib.handlers import DTPHandler, FTPHandler
    from pyftpdlib.servers import FTPServer

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            if args.refuse_login:
                raise AuthenticationFailed("Authentication failed.")
            DummyAuthorizer.validate_authentication(self, username, password, handler)

    class DroppingDTPHandler(DTPHandler):
        """Cuts the data and the control connection once a file transfer has
        moved drop_after bytes, without a reply: a server or line that dies."""

        def _is_file_transfer(self):
            # Listings carry no file object; the first bytes of a download may
            # go out before the command name is set on the channel.
            return self.file_obj is not None

        def _cut(self):
            channel = self.cmd_channel
            self.close()
            channel.close()

        def send(self, data):
            if self._is_file_transfer():
                room = args.drop_after - self.tot_bytes_sent
                if room <= 0:
                    self._cut()
                    return 0
                data = data[:room]
            return DTPHandler.send(self, data)

        def handle_read(self):
            if not self._is_file_transfer():
                return DTPHandler.handle_read(self)
            try:
                chunk = self.recv(self.ac_in_buffer_size)
            except Exception:
                return DTPHandler.handle_error(self)
            if not chunk:
                self.transfer_finished = True
                return
            room = args.drop_after - self.tot_bytes_received
            self.tot_bytes_received += len(chunk)
            self.file_obj.write(chunk[:max(room, 0)])
            self.file_obj.flush()
            if self.tot_bytes_received >= args.drop_after:
                self._cut()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        use_sendfile = False
        permit_foreign_addresses = False

        def ftp_RNTO(self, path):
            if args.no_rename_over and self.fs.lexists(path):
                self._rnfr = None
                self.respond("550 Cannot create a file when that file already exists.")
                return
            return FTPHandler.ftp_RNTO(self, path)

        def _on_dtp_connection(self):
            # pyftpdlib keeps the object that made an active data connection
            # and closes it at the next PORT; by then its descriptor may
            # belong to another client's connection, which then hangs.
            self._dtp_connector = None
            return FTPHandler._on_dtp_connection(self)

        def ftp_PORT(self, line):
            if args.refuse_port:
                self.respond("500 Active mode is not available here.")
                return
            return FTPHandler.ftp_PORT(self, line)

        def ftp_EPRT(self, line):
            if args.refuse_port:
                self.respond("500 Active mode is not available here.")
                return
            return FTPHandler.ftp_EPRT(self, line)

        def _trickle(self):
            # A listing that never ends, a short line a second: a server or
            # line that has all but died. The pause holds the whole server,
            # which serves one client in these tests.
            class Trickle:
                def __init__(self):
                    self.n = 0

                def more(self):
                    import time
                    time.sleep(1)
                    self.n += 1
                    return ("-rw-r--r-- 1 u g 1 Jan  1 10:00 slow%d\r\n" % self.n).encode()

            self.push_dtp_data(Trickle(), isproducer=True, cmd="LIST")

        def ftp_LIST(self, path):
            if args.trickle:
                return self._trickle()
            return FTPHandler.ftp_LIST(self, path)

        def ftp_MLSD(self, path):
            if args.trickle:
                return self._trickle()
            return FTPHandler.ftp_MLSD(self, path)

        def ftp_RETR(self, file):
            if args.refuse_download:
                self.respond("550 Downloads are switched off.")
                return
            return FTPHandler.ftp_RETR(self, file)

    if args.drop_after >= 0:
        Handler.dtp_handler = DroppingDTPHandler
    if args.plain:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                              if k not in ("MLSD", "MLST", "MDTM", "MFMT")}
    Handler.timeout = args.idle_timeout if args.idle_timeout > 0 else 300
    Handler.auth_failed_timeout = 0  # answer a refused log-in at once

    authorizer = Authorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", 0), Handler)
    announce(server.address[1])

    # SIGUSR1: every control connection is closed as an idle timeout closes it;
    # "dropped" on standard output says it has happened.
    drop_requested = []
    signal.signal(signal.SIGUSR1, lambda *_: drop_requested.append(True))

    def handlers():
        return [h for h in list(server.ioloop.socket_map.values()) if isinstance(h, FTPHandler)]

    while True:
        server.serve_forever(timeout=0.05, blocking=False, handle_exit=False)
        if drop_requested:
            for handler in handlers():
                handler.handle_timeout()
            for _ in range(100):
                if not handlers():
                    break
                server.serve_forever(timeout=0.05, blocking=False, handle_exit=False)
            del drop_requested[:]
            sys.stdout.write("dropped\n")
            sys.stdout.flush()


def main():
    args = parse_args()
    # A test that dies must not leave its server behind for long.
    signal.signal(signal.SIGALRM, lambda *_: os._exit(0))
    signal.alarm(max(1, args.lifetime))
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    if args.silent:
        run_silent()
    else:
        run_ftp(args)


if __name__ == "__main__":
    main()

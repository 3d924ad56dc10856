#!/usr/bin/python3
"""A small FTP server for the tests, on 127.0.0.1 only.

Prints the chosen port on its first line of standard output, then serves until
it is stopped or its lifetime runs out. Options let a test meet the servers it
must survive: one that refuses every log-in, one that drops the connection in
the middle of a transfer, one without the modern listing and time commands,
one that will not rename over an existing file, one that refuses downloads,
and one that accepts connections but never answers. SIGUSR1 closes every
control connection as an idle time-out would.

With --tls FOLDER the server speaks explicit TLS only (AUTH TLS before the
log-in, PROT P before every transfer) with a throwaway self-signed certificate
made at start into FOLDER/cert.pem, and prints the certificate's public-key
pin on the line after the port. FOLDER/protection.log then gets one line per
log-in and per transfer saying whether it went over a protected channel, so a
test can prove that no password and no file content crossed in clear. The
password itself is never written anywhere.
"""

import argparse
import base64
import hashlib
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
    p.add_argument("--login-folder", default="",
                   help="a folder below home that each log-in starts in, as on servers whose users are not at the root")
    p.add_argument("--refuse-port", action="store_true",
                   help="PORT and EPRT fail, as when the server cannot connect back through NAT")
    p.add_argument("--trickle", action="store_true",
                   help="listings send one short line a second and never end")
    p.add_argument("--as-shipped", action="store_true",
                   help="pyftpdlib's own handlers, without any of this script's changes")
    p.add_argument("--site-utime", choices=["both", "five"],
                   help="SITE UTIME sets a file's time, in both of its argument forms or only in the five-argument one")
    p.add_argument("--late-listings", type=float, default=0,
                   help="a listing is read at once and sent this many seconds later, "
                        "as a busy server or a slow line delivers it")
    p.add_argument("--tls", metavar="FOLDER", help="explicit TLS required; certificate and log in FOLDER")
    return p.parse_args()


def announce(port):
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, written into
    folder; returns the paths and the pin of its public key as libcurl's
    CURLOPT_PINNEDPUBLICKEY takes it."""
    from OpenSSL import crypto

    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.set_version(2)
    cert.set_serial_number(int.from_bytes(os.urandom(8), "big") >> 1)
    cert.get_subject().CN = "127.0.0.1"
    cert.set_issuer(cert.get_subject())
    # An hour of slack either way: the certificate must not depend on clocks
    # agreeing to the second.
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(2 * 86400)
    cert.set_pubkey(key)
    cert.add_extensions([
        crypto.X509Extension(b"subjectAltName", False, b"IP:127.0.0.1"),
        crypto.X509Extension(b"basicConstraints", True, b"CA:TRUE"),
    ])
    cert.sign(key, "sha256")
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
    spki = crypto.dump_publickey(crypto.FILETYPE_ASN1, key)
    pin = "sha256//" + base64.b64encode(hashlib.sha256(spki).digest()).decode("ascii")
    return cert_path, key_path, pin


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

    ControlBase = FTPHandler
    pin = None
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        ControlBase = TLS_FTPHandler
        cert_path, key_path, pin = make_certificate(args.tls)
        log_path = os.path.join(args.tls, "protection.log")

        def record(line):
            with open(log_path, "a") as f:
                f.write(line + "\n")

        class RecordingTLSDTPHandler(TLS_DTPHandler):
            """Writes whether a transfer's data connection was protected."""

            _handshake_done = False
            _recorded = False

            def readable(self):
                # The plain data handler closes a connection that has data to
                # read before a transfer is set up, and the client's TLS
                # greeting arrives just then: let the handshake read it.
                if self._ssl_accepting:
                    return True
                return TLS_DTPHandler.readable(self)

            def handle_ssl_established(self):
                self._handshake_done = True
                TLS_DTPHandler.handle_ssl_established(self)

            def close(self):
                if not self._recorded and self.cmd:
                    self._recorded = True
                    record("%s data=%s" % (self.cmd, "protected" if self._handshake_done else "clear"))
                TLS_DTPHandler.close(self)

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

    class Handler(ControlBase):
        use_sendfile = False
        permit_foreign_addresses = False

        def process_command(self, cmd, *args_, **kwargs):
            # Written before the TLS handler can refuse a log-in in clear, so
            # a password sent unprotected shows up even when it is refused.
            if pin is not None and cmd == "PASS":
                record("PASS control=%s" % ("protected" if self._ssl_established else "clear"))
            return ControlBase.process_command(self, cmd, *args_, **kwargs)

        def on_login(self, username):
            if args.login_folder:
                os.makedirs(os.path.join(self.fs.root, args.login_folder), exist_ok=True)
                self.fs.cwd = "/" + args.login_folder
            return ControlBase.on_login(self, username)

        def ftp_RNTO(self, path):
            if args.no_rename_over and self.fs.lexists(path):
                self._rnfr = None
                self.respond("550 Cannot create a file when that file already exists.")
                return
            return ControlBase.ftp_RNTO(self, path)

        def _on_dtp_connection(self):
            # pyftpdlib keeps the object that made an active data connection
            # and closes it at the next PORT; by then its descriptor may
            # belong to another client's connection, which then hangs.
            self._dtp_connector = None
            return ControlBase._on_dtp_connection(self)

        def ftp_PORT(self, line):
            if args.refuse_port:
                self.respond("500 Active mode is not available here.")
                return
            return ControlBase.ftp_PORT(self, line)

        def ftp_EPRT(self, line):
            if args.refuse_port:
                self.respond("500 Active mode is not available here.")
                return
            return ControlBase.ftp_EPRT(self, line)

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

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            # A late listing: its lines are taken now, as the folder is, and
            # sent later, so that changes made meanwhile are not in it.
            if args.late_listings > 0 and cmd in ("LIST", "MLSD") and isproducer:
                lines = b"".join(iter(data.more, b""))
                return self.ioloop.call_later(
                    args.late_listings, ControlBase.push_dtp_data, self, lines, False, None, cmd)
            return ControlBase.push_dtp_data(self, data, isproducer, file, cmd)

        def ftp_LIST(self, path):
            if args.trickle:
                return self._trickle()
            return ControlBase.ftp_LIST(self, path)

        def ftp_MLSD(self, path):
            if args.trickle:
                return self._trickle()
            return ControlBase.ftp_MLSD(self, path)

        def ftp_SITE_UTIME(self, line):
            # "SITE UTIME YYYYMMDDhhmm[ss] path" or
            # "SITE UTIME path atime mtime ctime UTC", times in UTC.
            import calendar
            import re
            import time
            short = re.match(r"^(\d{12}|\d{14}) (.+)$", line)
            five = re.match(r"^(.+) (\d{14}) (\d{14}) (\d{14}) UTC$", line)
            if five:
                path, stamp = five.group(1), five.group(3)
            elif short and args.site_utime == "both":
                stamp, path = short.group(1), short.group(2)
            else:
                self.respond("501 Invalid SITE UTIME format.")
                return
            stamp = stamp if len(stamp) == 14 else stamp + "00"
            target = self.fs.ftp2fs(path)
            if not self.fs.validpath(target) or not self.fs.isfile(target):
                self.respond("550 No such file.")
                return
            seconds = calendar.timegm(time.strptime(stamp, "%Y%m%d%H%M%S"))
            os.utime(target, (seconds, seconds))
            self.respond("200 SITE UTIME command successful.")

        def ftp_RETR(self, file):
            if args.refuse_download:
                self.respond("550 Downloads are switched off.")
                return
            return ControlBase.ftp_RETR(self, file)

    if args.drop_after >= 0:
        Handler.dtp_handler = DroppingDTPHandler
    if pin is not None:
        Handler.dtp_handler = RecordingTLSDTPHandler
        Handler.certfile = cert_path
        Handler.keyfile = key_path
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    if args.plain:
        Handler.proto_cmds = {k: v for k, v in ControlBase.proto_cmds.items()
                              if k not in ("MLSD", "MLST", "MDTM", "MFMT")}
    if args.site_utime:
        Handler.proto_cmds = dict(Handler.proto_cmds)
        Handler.proto_cmds["SITE UTIME"] = dict(
            perm=None, auth=True, arg=True, help="Syntax: SITE UTIME <SP> time path (set file time).")
    Handler.timeout = args.idle_timeout if args.idle_timeout > 0 else 300
    Handler.auth_failed_timeout = 0  # answer a refused log-in at once

    authorizer = Authorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"

    if args.as_shipped:
        # As `python3 -m pyftpdlib -w` serves: its own handler, untouched.
        class Shipped(FTPHandler):
            pass

        Shipped.authorizer = authorizer
        Handler = Shipped
    server = FTPServer(("127.0.0.1", 0), Handler)
    announce(server.address[1])
    if pin is not None:
        sys.stdout.write(pin + "\n")
        sys.stdout.flush()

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

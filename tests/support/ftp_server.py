"""Loopback FTP server for the tests: a temporary root and one account.

Prints "listening 127.0.0.1:PORT" once bound; end of stdin stops it. --size-offset makes SIZE
report the real size plus the offset, so a size check can be made to fail. --fail-stor N refuses
the first N uploads (STOR answered 451 before any byte is taken). --refuse-logins-after N accepts
N logins and refuses every later one (530), as when the account is revoked between two sessions.
--stor-zeros stores zeros of the uploaded length, --stor-truncate keeps only the first half of
each upload, --refuse-retr answers every download with 550 (an account that may upload only).
A line "clear" on stdin ends every fault; a line "fault zeros", "fault truncate" or
"fault refuse-retr" starts that one while the server runs (answered "ok fault NAME").
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--size-offset", type=int, default=0)
    p.add_argument("--fail-stor", type=int, default=0)
    p.add_argument("--refuse-logins-after", type=int, default=-1)
    p.add_argument("--stor-zeros", action="store_true")
    p.add_argument("--stor-truncate", action="store_true")
    p.add_argument("--refuse-retr", action="store_true")
    args = p.parse_args()
    faults = {"zeros": args.stor_zeros, "truncate": args.stor_truncate, "refuse_retr": args.refuse_retr}
    logging.basicConfig(level=logging.WARNING)

    stor_failures = [args.fail_stor]

    class Handler(FTPHandler):
        size_offset = args.size_offset

        def ftp_STOR(self, file, mode="w"):
            if stor_failures[0] > 0:
                stor_failures[0] -= 1
                self.respond("451 Requested action aborted: local error in processing.")
                return
            return FTPHandler.ftp_STOR(self, file, mode)

        def on_file_received(self, file):
            if faults["zeros"] or faults["truncate"]:
                size = os.path.getsize(file)
                with open(file, "r+b") as f:
                    if faults["zeros"]:
                        f.write(b"\0" * size)
                    else:
                        f.truncate(size // 2)

        def ftp_RETR(self, file):
            if faults["refuse_retr"]:
                self.respond("550 Not enough privileges.")
                return
            return FTPHandler.ftp_RETR(self, file)

        def ftp_SIZE(self, path):
            if self.size_offset and os.path.isfile(path):
                self.respond("213 %d" % (os.path.getsize(path) + self.size_offset))
                return
            return FTPHandler.ftp_SIZE(self, path)

    logins_left = [args.refuse_logins_after]

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            DummyAuthorizer.validate_authentication(self, username, password, handler)
            if logins_left[0] == 0:
                raise AuthenticationFailed("Authentication failed.")
            if logins_left[0] > 0:
                logins_left[0] -= 1

    authorizer = Authorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.auth_failed_timeout = 0.1  # a refused login answers at once
    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("listening 127.0.0.1:%d" % server.address[1], flush=True)

    def watch_stdin():
        for line in sys.stdin:
            words = line.split()
            if words == ["clear"]:
                stor_failures[0] = 0
                for k in faults:
                    faults[k] = False
                print("ok clear", flush=True)
            elif len(words) == 2 and words[0] == "fault" and words[1].replace("-", "_") in faults:
                faults[words[1].replace("-", "_")] = True
                print("ok fault %s" % words[1], flush=True)
            elif words:
                print("error unknown control line: %s" % line.strip(), flush=True)
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A release service for the updater's tests: serves the files of a folder
over HTTPS on an ephemeral loopback port with the test's own certificate.

  release_service.py --root DIR --cert CERT.pem --key KEY.pem

Prints "port N" on its first line once it listens. GET /redirect-http/NAME
answers with a redirect to the same file over plain http (which a client that
insists on https must refuse). GET /stall/NAME sends the headers and the first
half of the file, then nothing more until the client gives up. GET
/trickle/NAME sends the headers and then one byte of the file every
--trickle-every seconds. With --silent, a second port accepts connections and
never says a word (no TLS handshake, nothing): its "silent N" line follows the
first. Ends when killed, or after --lifetime seconds.
"""
import argparse
import http.server
import os
import socket
import ssl
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--trickle-every", type=float, default=4)
    ap.add_argument("--silent", action="store_true")
    args = ap.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, fmt, *a):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path.startswith("/redirect-http/"):
                port = self.server.server_address[1]
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/%s" % (port, path[len("/redirect-http/"):]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            stall = path.startswith("/stall/")
            if stall:
                path = path[len("/stall"):]
            trickle = path.startswith("/trickle/")
            if trickle:
                path = path[len("/trickle"):]
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_error(404)
                return
            with open(full, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if trickle:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(args.trickle_every)
                return
            if stall:
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                # Held open without a byte more: only the client's deadline ends it.
                while self.rfile.read(1):
                    pass
                return
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)

    threading.Timer(args.lifetime, server.shutdown).start()
    print("port %d" % server.server_address[1], flush=True)
    if args.silent:
        quiet = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        quiet.bind(("127.0.0.1", 0))
        quiet.listen(16)
        held = []

        def accept_and_say_nothing():
            while True:
                conn, _ = quiet.accept()
                held.append(conn)  # kept open, never read from or written to

        threading.Thread(target=accept_and_say_nothing, daemon=True).start()
        print("silent %d" % quiet.getsockname()[1], flush=True)
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()

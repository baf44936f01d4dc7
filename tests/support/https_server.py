#!/usr/bin/env python3
"""A loopback HTTPS server that tests script and question.

Started by HttpsServer (HttpsServer.h) with a certificate and key made for
the test run. It listens on 127.0.0.1 at a port the system picks, prints
{"port": N} on stdout, then reads one JSON command per line on stdin and
answers each with one JSON line:

  {"op": "route", "method": "GET", "path": "/x", "status": 200,
   "body": <base64>, "contentLength": true, "headers": [[name, value]],
   "trickle": [bytes, seconds], "stallAfter": N, "dropAfter": N,
   "statuses": [N, ...], "prefix": false}
      answer requests for that method and path this way from now on
      ("statuses": the status of each next request in turn, the last one
      kept once they run out; "prefix": every path that begins with
      this one, when no route names the path itself);
  {"op": "requests"}  every request so far: method, path, headers, the
                      length of its body and the body (base64);
  {"op": "clear"}     forget routes and requests.

A request with no route gets 404. It stops when stdin closes, and after ten
minutes in any case, so a test that dies leaves nothing running.
"""

import base64
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_SECONDS = 600
STALL_LIMIT_SECONDS = 60

routes = {}
recorded = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    # Every answer closes its connection: a body without Content-Length then
    # ends where the connection ends.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        received = self.rfile.read(length) if length > 0 else b""
        with lock:
            recorded.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "bodyLength": len(received),
                "body": base64.b64encode(received).decode("ascii"),
            })
            route = routes.get((self.command, self.path))
            if route is None:
                for (method, path), r in routes.items():
                    if r.get("prefix") and method == self.command and self.path.startswith(path):
                        route = r
                        break
            status = None
            if route is not None and route.get("statuses"):
                turn = route.setdefault("turn", 0)
                statuses = route["statuses"]
                status = statuses[min(turn, len(statuses) - 1)]
                route["turn"] = turn + 1
        if route is None:
            route = {"status": 404, "body": ""}
        body = base64.b64decode(route.get("body", ""))
        self.send_response(status if status is not None else route.get("status", 200))
        if route.get("contentLength", True):
            self.send_header("Content-Length", str(len(body)))
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self._send_body(body, route)

    def _send_body(self, body, route):
        stall = route.get("stallAfter")
        drop = route.get("dropAfter")
        trickle = route.get("trickle")
        end = len(body)
        if stall is not None:
            end = min(end, stall)
        if drop is not None:
            end = min(end, drop)
        if trickle:
            size, pause = max(1, int(trickle[0])), float(trickle[1])
            for at in range(0, end, size):
                self.wfile.write(body[at:min(end, at + size)])
                self.wfile.flush()
                time.sleep(pause)
        else:
            self.wfile.write(body[:end])
            self.wfile.flush()
        if stall is not None:
            self._hold()
            return
        if drop is not None:
            # Cut the connection with no TLS close: a transfer broken off.
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if not route.get("contentLength", True):
            # The body ends with the connection: close TLS properly so the
            # end reads as an end, not as a cut.
            try:
                self.connection.unwrap()
            except (OSError, ssl.SSLError, ValueError):
                pass

    def _hold(self):
        # Sends nothing more until the client goes (or the limit passes).
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return

    do_GET = _serve
    do_PUT = _serve
    do_POST = _serve
    do_DELETE = _serve


def answer(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    cert, key = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    limit = threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0))
    limit.daemon = True
    limit.start()
    answer({"port": server.server_address[1]})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        op = command.get("op")
        if op == "route":
            with lock:
                routes[(command.get("method", "GET"), command["path"])] = command
            answer({"ok": True})
        elif op == "requests":
            with lock:
                answer({"requests": list(recorded)})
        elif op == "clear":
            with lock:
                routes.clear()
                recorded.clear()
            answer({"ok": True})
        else:
            answer({"error": "unknown op"})
    server.shutdown()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()

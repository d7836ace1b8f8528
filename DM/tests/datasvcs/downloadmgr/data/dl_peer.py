#!/usr/bin/env python3
"""A download server that misbehaves on purpose, for the download manager's
tests. It serves the files of a folder on a loopback port it prints as
"PORT <n>"; the first path segment picks the behaviour:

  /ok/F        as a server should: 200, or 206 from a Range start
  /full200/F   the whole file with 200, whatever Range asks
  /badrange/F  to a Range request a 206 starting one byte later than asked
  /cut/F       the full Content-Length, half the body, then the close
  /nolength/F  no Content-Length, half the body, then the close
  /type/F      the file as text/plain
  /trickle/F   one byte a second
  POST /notify the body is kept; answers 200

Each request is printed as "REQ <method> <path> <range or -> <hex user agent>",
and a notification as "NOTIFY <hex body>"."""
import os
import socketserver
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self):
        agent = (self.headers.get("User-Agent") or "").encode().hex()
        print("REQ %s %s %s %s" % (self.command, self.path, self.headers.get("Range") or "-", agent or "-"),
              flush=True)

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        print("NOTIFY %s" % body.hex(), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")

    def do_GET(self):
        self.note()
        parts = self.path.split("/", 2)
        if len(parts) < 3:
            self.send_error(404)
            return
        mode, name = parts[1], parts[2]
        path = os.path.join(ROOT, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_error(404)
            return
        ctype = "application/vnd.oma.dd+xml" if name.endswith(".dd") else "application/octet-stream"
        if mode == "type":
            ctype = "text/plain"
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-") and mode in ("ok", "badrange"):
            start = int(rng[6:-1])
            if mode == "badrange":
                start += 1
        body = data[start:]
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", ctype)
        self.send_header("Connection", "close")
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        if mode != "nolength":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if mode in ("cut", "nolength"):
                self.wfile.write(body[: len(body) // 2])
            elif mode == "trickle":
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()

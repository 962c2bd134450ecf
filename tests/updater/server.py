#!/usr/bin/env python3
"""Update server for the tests: serves files of a folder, and can stall or trickle.

  server.py FOLDER   prints its port on the first line, then serves until killed.

Paths (after the optional prefix, the file name within FOLDER):
  /stall/...           accepts and never answers
  /trickle/N/...       sends the body in N pieces, one second apart
  /stallbody/...       sends the headers and half the body, then stalls
  /nolength/...        no Content-Length: the body ends when the connection closes
  (signatures, *.sig, always come at once)
  anything else        the file; a missing file is an HTML 404 page
"""
import http.server
import os
import socketserver
import sys
import time

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, head_only):
        parts = self.path.lstrip("/").split("/")
        mode, pieces = "plain", 1
        if parts[0] == "stall":
            time.sleep(60)
            return
        if parts[0] == "trickle":
            mode, pieces, parts = "trickle", int(parts[1]), parts[2:]
        elif parts[0] in ("stallbody", "nolength"):
            mode, parts = parts[0], parts[1:]
        path = os.path.join(ROOT, *parts)
        if path.endswith(".sig"):
            mode = "plain"  # only packages are slow
        if not os.path.isfile(path):
            body = b"<html><body><h1>404 Not Found</h1></body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head_only:
                self.wfile.write(body)
            return
        size = os.path.getsize(path)
        self.send_response(200)
        if mode == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
            mode = "plain"
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if head_only:
            return
        with open(path, "rb") as f:
            if mode == "plain":
                while chunk := f.read(1 << 20):
                    self.wfile.write(chunk)
            elif mode == "trickle":
                step = max(1, -(-size // pieces))
                while chunk := f.read(step):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(1)
            else:
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                time.sleep(60)

    def do_GET(self):
        self.reply(False)

    def do_HEAD(self):
        self.reply(True)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


with Server(("127.0.0.1", 0), Handler) as server:
    print(server.server_address[1], flush=True)
    server.serve_forever()

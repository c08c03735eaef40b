#!/usr/bin/env python3
"""A stand-in for a person's cloud project, shared by the windows of a test.

Keeps sealed blobs in memory, per user and shelf, as the project's security
rules would keep them apart, and speaks the small HTTP protocol of the
window's HTTP cloud client (web/src/cloud/stand-ins/http.ts):

  POST   /signin               body {"idToken": "uid" or "uid|email"};
                               answers {"uid", "email", "token"}
  GET    /v1/<shelf>           the ids on the shelf, as a JSON list
  GET    /v1/<shelf>/<id>      the blob, or 404
  HEAD   /v1/<shelf>/<id>      the blob's length and, as its ETag, its SHA-256;
                               or 404
  PUT    /v1/<shelf>/<id>      stores the body as the blob; 204
  DELETE /v1/<shelf>/<id>      removes the blob (none is no error); 204

Every /v1 request names its user by "Authorization: Bearer <token>" from a
sign-in; without a known token it is answered 401. Errors are
{"error": text}. Any origin may call it (a test's page is on another).

It refuses what the vendor refuses: a blob the vendor keeps as a database
document (every shelf but "files") over the document size limit (413), and
ids the vendor takes for paths ("." and "..").

Usage: fake_cloud.py [--port N]   (0, the default, takes a free port)
It prints "listening <port>" on standard output once the port is bound.
"""
import hashlib
import json
import re
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SHELVES = {"records", "files", "edits", "acks", "desktops", "library"}
ID = re.compile(r"^[A-Za-z0-9._-]{1,200}$")
MAX_BODY = 64 * 1024 * 1024
# The vendor's database holds a document of 1 MiB at most, name and field included.
MAX_DOCUMENT = 1024 * 1024 - 1024


class Cloud:
    def __init__(self):
        self.lock = threading.Lock()
        self.blobs = {}  # (uid, shelf) -> {id: bytes}
        self.tokens = {}  # token -> uid

    def shelf(self, uid, shelf):
        return self.blobs.setdefault((uid, shelf), {})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    cloud = None

    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Expose-Headers", "ETag")
        super().end_headers()

    def send(self, status, data=b"", kind="application/octet-stream"):
        self.send_response(status)
        if data:
            self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, status, value):
        self.send(status, json.dumps(value).encode(), "application/json")

    def error(self, status, text):
        self.send_json(status, {"error": text})

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if not 0 <= length <= MAX_BODY:
            raise ValueError("no acceptable length")
        return self.rfile.read(length) if length else b""

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Access-Control-Allow-Methods", "GET, HEAD, PUT, POST, DELETE, OPTIONS")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.blob_request()

    def do_HEAD(self):
        self.blob_request()

    def do_PUT(self):
        self.blob_request()

    def do_DELETE(self):
        self.blob_request()

    def do_POST(self):
        try:
            body = self.body()
        except ValueError:
            return self.error(413, "The request has no acceptable length.")
        if self.path != "/signin":
            return self.error(404, "Not here.")
        try:
            token = json.loads(body).get("idToken", "")
        except (ValueError, AttributeError):
            token = ""
        uid, _, email = str(token).partition("|")
        if not uid:
            return self.error(401, "The sign-in was refused.")
        session = secrets.token_hex(16)
        with self.cloud.lock:
            self.cloud.tokens[session] = uid
        self.send_json(200, {"uid": uid, "email": email or None, "token": session})

    def blob_request(self):
        parts = self.path.split("?", 1)[0].split("/")
        if len(parts) not in (3, 4) or parts[1] != "v1":
            return self.error(404, "Not here.")
        shelf, blob = parts[2], parts[3] if len(parts) == 4 else None
        if shelf not in SHELVES or (blob is not None and (not ID.match(blob) or blob in (".", ".."))):
            return self.error(400, "No such shelf or id.")
        if blob is None and self.command != "GET":
            return self.error(405, "Not allowed.")
        try:
            body = self.body() if self.command == "PUT" else b""
        except ValueError:
            return self.error(413, "The blob has no acceptable length.")
        if shelf != "files" and len(body) > MAX_DOCUMENT:
            return self.error(413, "The cloud refused a document over its size limit.")
        with self.cloud.lock:
            auth = self.headers.get("Authorization", "")
            uid = self.cloud.tokens.get(auth[7:]) if auth.startswith("Bearer ") else None
            if uid is None:
                return self.error(401, "Not signed in.")
            found = self.cloud.shelf(uid, shelf)
            if blob is None:
                return self.send_json(200, sorted(found))
            if self.command in ("GET", "HEAD"):
                if blob not in found:
                    return self.error(404, "No such blob.")
                if self.command == "GET":
                    return self.send(200, found[blob])
                self.send_response(200)
                self.send_header("ETag", '"%s"' % hashlib.sha256(found[blob]).hexdigest())
                self.send_header("Content-Length", str(len(found[blob])))
                return self.end_headers()
            if self.command == "PUT":
                found[blob] = body
            else:
                found.pop(blob, None)
        self.send(204)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-request (a window closing) is no fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    port = 0
    if "--port" in sys.argv:
        port = int(sys.argv[sys.argv.index("--port") + 1])
    Handler.cloud = Cloud()
    server = Server(("127.0.0.1", port), Handler)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A stand-in for a local Ollama server, for tests of the window's assistant.

Answers GET /api/tags with one model and POST /api/chat from canned answers:
a JSON file holding a list of {"when": [texts], "answer": value}, where the
first entry whose texts all appear in the request's body gives the answer.
An answer that is an object with "tool_calls" is a tool-call turn; any other
object or list is sent as the message's content, as JSON text; a string is
sent as it is. Streams when the request asks to (Ollama's default), as
newline-delimited JSON.

The test steers it through POST /__control with a JSON object:
  {"garbage": n}   the next n chat answers are text that is no JSON
  {"delay": s}     each chat answer waits s seconds first
and reads GET /__requests: the chat requests received so far, as a list, and
GET /__refused: the requests it refused for their origin, each as "METHOD
PATH from ORIGIN".

Origins are refused as a stock server refuses them: a request whose Origin
header is neither the server's own address nor one of the origins allowed by
default (http and https on localhost, 127.0.0.1 and 0.0.0.0 with any port,
app://, file://, tauri://, vscode-webview://, vscode-file:// and the browser
extension schemes), nor one named in OLLAMA_ORIGINS (comma separated, "*" a
wildcard), is answered 403 with an empty body and no CORS headers; so is its
preflight. A request without an Origin header is not a cross-origin one and
is answered.

With --origins LIST (comma separated) it allows only those origins, as a
server does that was set up to allow fewer than today's defaults (an older
release, or one behind a proxy of its own): the test of the window's words
for a refused origin runs against it.

POST /api/pull streams a download's steps as the server names them (the
manifest, then parts named by their digest, then the checks), slowly enough
to be watched; the model then joins /api/tags.

Usage: fake_ollama.py ANSWERS.json [--port 11434] [--origins LIST]
It prints "listening" on standard output once the port is bound.
"""
import json
import os
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = "fake-model:latest"

DEFAULT_HOSTS = ("localhost", "127.0.0.1", "0.0.0.0")
DEFAULT_SCHEMES = ("app://*", "file://*", "tauri://*", "vscode-webview://*", "vscode-file://*")
EXTENSION_SCHEMES = ("chrome-extension://", "safari-extension://", "moz-extension://", "ms-browser-extension://")
ALLOWED_HEADERS = "Authorization,Content-Type,User-Agent,Accept,X-Requested-With"
ALLOWED_METHODS = "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS"


def allowed_origins(setting):
    """The server's list: what OLLAMA_ORIGINS names, then its own defaults."""
    origins = [o for o in setting.strip("\"' ").split(",") if o] if setting else []
    for host in DEFAULT_HOSTS:
        origins += [f"http://{host}", f"https://{host}", f"http://{host}:*", f"https://{host}:*"]
    return origins + list(DEFAULT_SCHEMES)


def origin_allowed(origin, origins):
    """An exact origin, or one pattern with a single "*" matched as prefix and suffix."""
    if "*" in origins or origin.startswith(EXTENSION_SCHEMES):
        return True
    for pattern in origins:
        if "*" in pattern:
            prefix, _, suffix = pattern.partition("*")
            if origin.startswith(prefix) and origin.endswith(suffix):
                return True
        elif origin == pattern:
            return True
    return False


class State:
    def __init__(self, answers):
        self.answers = answers
        self.garbage = 0
        self.delay = 0.0
        self.requests = []
        self.refused = []
        self.pulled = []
        self.lock = threading.Lock()


def answer_for(state, body_text):
    for entry in state.answers:
        if all(text in body_text for text in entry.get("when", [])):
            return entry.get("answer")
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None
    origins = allowed_origins(os.environ.get("OLLAMA_ORIGINS", ""))

    def log_message(self, *args):
        pass

    def send_json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def cross_origin(self):
        """The request's Origin when it is a cross-origin request, else None."""
        origin = self.headers.get("Origin")
        host = self.headers.get("Host", "")
        if not origin or origin in (f"http://{host}", f"https://{host}"):
            return None
        return origin

    def refused(self):
        """Answers 403 when the origin is not allowed; True when it did."""
        origin = self.cross_origin()
        if origin is None or origin_allowed(origin, self.origins):
            return False
        with self.state.lock:
            self.state.refused.append(f"{self.command} {self.path} from {origin}")
        self.send_response(403)
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def do_OPTIONS(self):
        if self.refused():
            return
        self.send_response(204)
        self.send_header("Access-Control-Allow-Headers", ALLOWED_HEADERS)
        self.send_header("Access-Control-Allow-Methods", ALLOWED_METHODS)
        self.send_header("Access-Control-Max-Age", "43200")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def end_headers(self):
        origin = self.cross_origin()
        if origin is not None and origin_allowed(origin, self.origins):
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
        super().end_headers()

    def do_GET(self):
        if self.path.startswith("/__"):
            self.control_get()
            return
        if self.refused():
            return
        if self.path == "/":
            data = b"Ollama is running"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif self.path == "/api/tags":
            with self.state.lock:
                names = [MODEL] + list(self.state.pulled)
            self.send_json(200, {"models": [{"name": n, "model": n, "size": 1_000_000,
                                             "details": {"parameter_size": "1B", "family": "fake"}} for n in names]})
        elif self.path == "/api/version":
            self.send_json(200, {"version": "0.0.0-fake"})
        else:
            self.send_json(404, {"error": "not found"})

    def control_get(self):
        with self.state.lock:
            if self.path == "/__requests":
                self.send_json(200, list(self.state.requests))
            elif self.path == "/__refused":
                self.send_json(200, list(self.state.refused))
            else:
                self.send_json(404, {"error": "not found"})

    def do_POST(self):
        body = self.read_body()
        if self.path != "/__control" and self.refused():
            return
        if self.path == "/__control":
            change = json.loads(body or "{}")
            with self.state.lock:
                if "garbage" in change:
                    self.state.garbage = int(change["garbage"])
                if "delay" in change:
                    self.state.delay = float(change["delay"])
            self.send_json(200, {"ok": True})
            return
        if self.path == "/api/pull":
            self.pull(body)
            return
        if self.path != "/api/chat":
            self.send_json(404, {"error": "not found"})
            return
        try:
            request = json.loads(body)
        except ValueError:
            self.send_json(400, {"error": "request is not JSON"})
            return
        with self.state.lock:
            self.state.requests.append(request)
            garbage = self.state.garbage > 0
            if garbage:
                self.state.garbage -= 1
            delay = self.state.delay
        if delay:
            time.sleep(delay)
        message = {"role": "assistant", "content": ""}
        if garbage:
            message["content"] = "I am sorry, {this is not what you asked for"
        else:
            answer = answer_for(self.state, body)
            if isinstance(answer, dict) and "tool_calls" in answer:
                message["content"] = answer.get("content", "")
                message["tool_calls"] = [{"function": {"name": c["name"], "arguments": c.get("arguments", {})}}
                                         for c in answer["tool_calls"]]
            elif isinstance(answer, str):
                message["content"] = answer
            elif answer is not None:
                message["content"] = json.dumps(answer)
            else:
                message["content"] = "{}"
        stream = request.get("stream", True)
        if not stream:
            self.send_json(200, {"model": request.get("model", MODEL), "created_at": "2026-01-01T00:00:00Z",
                                 "message": message, "done": True, "done_reason": "stop"})
            return
        # Streamed: the content in two pieces, then the closing line.
        content = message["content"]
        half = len(content) // 2
        lines = [{"model": MODEL, "message": {"role": "assistant", "content": content[:half]}, "done": False},
                 {"model": MODEL, "message": {**message, "content": content[half:]}, "done": False},
                 {"model": MODEL, "message": {"role": "assistant", "content": ""}, "done": True,
                  "done_reason": "stop"}]
        data = b"".join(json.dumps(line).encode() + b"\n" for line in lines)
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


    def pull(self, body):
        model = json.loads(body or "{}").get("model", "")
        digest = "643816e6f55a"
        total = 2_000_000_000
        steps = [{"status": "pulling manifest"}]
        steps += [{"status": f"pulling {digest}", "digest": f"sha256:{digest}", "total": total,
                   "completed": total * k // 40} for k in range(41)]
        steps += [{"status": "verifying sha256 digest"}, {"status": "writing manifest"}, {"status": "success"}]
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for step in steps:
                line = json.dumps(step).encode() + b"\n"
                self.wfile.write(b"%x\r\n%s\r\n" % (len(line), line))
                self.wfile.flush()
                time.sleep(0.25)
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            return  # the download was cancelled
        with self.state.lock:
            self.state.pulled.append(model)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # The base class looks its host's name up, which can hang without a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "127.0.0.1", self.server_address[1]


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    port = 11434
    if "--port" in args:
        port = int(args[args.index("--port") + 1])
    if "--origins" in args:
        Handler.origins = [o for o in args[args.index("--origins") + 1].split(",") if o]
    with open(args[0], encoding="utf-8") as f:
        Handler.state = State(json.load(f))
    server = Server(("127.0.0.1", port), Handler)
    print("listening", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
and reads GET /__requests: the chat requests received so far, as a list.

Usage: fake_ollama.py ANSWERS.json [--port 11434]
It prints "listening" on standard output once the port is bound.
"""
import json
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODEL = "fake-model:latest"


class State:
    def __init__(self, answers):
        self.answers = answers
        self.garbage = 0
        self.delay = 0.0
        self.requests = []
        self.lock = threading.Lock()


def answer_for(state, body_text):
    for entry in state.answers:
        if all(text in body_text for text in entry.get("when", [])):
            return entry.get("answer")
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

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

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def do_GET(self):
        if self.path == "/api/tags":
            self.send_json(200, {"models": [{"name": MODEL, "model": MODEL, "size": 1_000_000,
                                             "details": {"parameter_size": "1B", "family": "fake"}}]})
        elif self.path == "/api/version":
            self.send_json(200, {"version": "0.0.0-fake"})
        elif self.path == "/__requests":
            with self.state.lock:
                self.send_json(200, list(self.state.requests))
        else:
            self.send_json(404, {"error": "not found"})

    def do_POST(self):
        body = self.read_body()
        if self.path == "/__control":
            change = json.loads(body or "{}")
            with self.state.lock:
                if "garbage" in change:
                    self.state.garbage = int(change["garbage"])
                if "delay" in change:
                    self.state.delay = float(change["delay"])
            self.send_json(200, {"ok": True})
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
    with open(args[0], encoding="utf-8") as f:
        Handler.state = State(json.load(f))
    server = Server(("127.0.0.1", port), Handler)
    print("listening", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

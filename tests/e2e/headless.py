"""A small driver for tessaly-headless over its line protocol.

Every read has a deadline, so a process that stops answering fails the test
instead of hanging it; the process is killed when the test leaves early.
Every answer of a call that succeeds is checked against the command table's
own description of it (the page's generated types, web/src/api/generated.ts):
its records carry exactly their keys, each value of its type.
"""
import base64
import json
import os
import queue
import re
import subprocess
import threading

READ_TIMEOUT = 20.0


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


GENERATED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "src", "api", "generated.ts")


def read_description(path=GENERATED):
    """The records as written (name -> {key: type}) and each command's answer type."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    records = {}
    for name, body in re.findall(r"^export interface (\w+) \{\n(.*?)^\}", text, re.M | re.S):
        if name != "NativeCommands":
            records[name] = dict(re.findall(r"^  (\w+)\??: (.*);$", body, re.M))
    results = dict(re.findall(r"^  (\w+): \{ args: .*; result: (.*) \};$", text, re.M))
    expect(records and results, f"no commands described in {path}")
    return records, results


def split_top(text, separator):
    """text split at each separator outside brackets."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif depth == 0 and text.startswith(separator, i):
            parts.append(text[start:i])
            i += len(separator)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return parts


def misfit(value, type_text, records, where="the answer"):
    """Why value is not of type_text (as the generated types spell it), or None."""
    t = type_text.strip()
    alternatives = split_top(t, " | ")
    if len(alternatives) > 1:
        reasons = [misfit(value, a, records, where) for a in alternatives]
        return None if None in reasons else " / ".join(reasons)
    if t in ("unknown", "Uint8Array"):
        return None
    if t.startswith("(") and t.endswith(")"):
        return misfit(value, t[1:-1], records, where)
    simple = {"null": lambda v: v is None, "string": lambda v: isinstance(v, str),
              "boolean": lambda v: isinstance(v, bool),
              "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool)}
    if t in simple:
        return None if simple[t](value) else f"{where} is {value!r}, not {t}"
    if t.endswith("[]"):
        if not isinstance(value, list):
            return f"{where} is {value!r}, not a list"
        for i, v in enumerate(value):
            reason = misfit(v, t[:-2], records, f"{where}[{i}]")
            if reason:
                return reason
        return None
    if t.startswith("["):
        kinds = split_top(t[1:-1], ", ")
        if not isinstance(value, list) or len(value) != len(kinds):
            return f"{where} is {value!r}, not {t}"
        for i, (v, k) in enumerate(zip(value, kinds)):
            reason = misfit(v, k, records, f"{where}[{i}]")
            if reason:
                return reason
        return None
    if t.startswith("Record<string, "):
        if not isinstance(value, dict):
            return f"{where} is {value!r}, not an object"
        for k, v in value.items():
            reason = misfit(v, t[len("Record<string, "):-1], records, f"{where}.{k}")
            if reason:
                return reason
        return None
    keys = records.get(t)
    if keys is None:
        return f"{where}: no record {t} in the description"
    if not isinstance(value, dict) or set(value) != set(keys):
        got = sorted(value) if isinstance(value, dict) else value
        return f"{where} is not a {t}: keys {got}, described {sorted(keys)}"
    for k, kind in keys.items():
        reason = misfit(value[k], kind, records, f"{where}.{k}")
        if reason:
            return reason
    return None


class Headless:
    def __init__(self, program, env, timeout=READ_TIMEOUT):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.timeout = timeout
        self.next_id = 0
        self.records, self.results = read_description()
        # A reader thread turns the blocking pipe into a queue with timeouts;
        # it also survives the process replacing itself on the same pipe.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for text in self.proc.stdout:
            self.lines.put(text)
        self.lines.put(None)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()
        return False

    def line(self):
        try:
            text = self.lines.get(timeout=self.timeout)
        except queue.Empty:
            raise AssertionError(f"tessaly-headless wrote nothing for {self.timeout} s") from None
        if text is None:
            raise AssertionError("tessaly-headless closed its output")
        return json.loads(text)

    def send(self, cmd, args=None, raw=None):
        self.next_id += 1
        call = {"id": self.next_id, "cmd": cmd}
        if args is not None:
            call["args"] = args
        if raw is not None:
            call["raw"] = base64.b64encode(raw).decode()
        self.send_line(json.dumps(call))
        return self.next_id

    def send_line(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def call(self, cmd, args=None, raw=None):
        sent = self.send(cmd, args, raw)
        reply = self.line()
        expect(reply.get("id") == sent, f"reply to {cmd} has id {reply.get('id')}, sent {sent}: {reply}")
        return reply

    def ok(self, cmd, args=None):
        """The result of a call that must succeed."""
        reply = self.call(cmd, args)
        expect("ok" in reply, f"{cmd} {args!r} did not succeed: {reply}")
        if cmd in self.results:
            reason = misfit(reply["ok"], self.results[cmd], self.records, f"the answer of {cmd}")
            expect(reason is None, f"{reason} (web/src/api/generated.ts)")
        return reply["ok"]

    def err(self, cmd, args=None, raw=None):
        """The error text of a call that must fail."""
        reply = self.call(cmd, args, raw)
        expect("err" in reply, f"{cmd} {args!r} did not fail: {reply}")
        return reply["err"]

    def raw(self, cmd, args=None):
        """The bytes of a raw-bytes result."""
        reply = self.call(cmd, args)
        expect("raw" in reply, f"{cmd} {args!r} gave no raw bytes: {reply}")
        return base64.b64decode(reply["raw"])

    def finish(self):
        self.proc.stdin.close()
        status = self.proc.wait(timeout=30)
        expect(status == 0, f"exit status {status} at end of input")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

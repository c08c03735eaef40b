"""A small driver for tessaly-headless over its line protocol.

Every read has a deadline, so a process that stops answering fails the test
instead of hanging it; the process is killed when the test leaves early.
"""
import base64
import json
import queue
import subprocess
import threading

READ_TIMEOUT = 20.0


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


class Headless:
    def __init__(self, program, env, timeout=READ_TIMEOUT):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.timeout = timeout
        self.next_id = 0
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

#!/usr/bin/env python3
"""Joining a cloud library, and the sign-in page server, end to end through
tessaly-headless.

A first library stands for the cloud library: its recovery key and library
check are taken, then its key is taken out of the keyring so that a second
library gets a key of its own. The second library joins the first one's keys
with that recovery key, restarts and reads back every document.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_join.py /path/to/tessaly-headless
"""
import base64
import glob
import os
import socket
import subprocess
import sys
import tempfile

from headless import Headless, expect

SERVICE = "com.tessaly.app"
WRONG_KEY = "That recovery key doesn't open your cloud library. Check each group of four and try again."
CONFIG = {"apiKey": "key", "authDomain": "demo.example", "projectId": "demo", "appId": "1:2:web:3"}


def keyring(account):
    found = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "account", account],
                           capture_output=True, text=True)
    return found.stdout.strip()


def forget_key():
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "account", "jbufuzb-tgv"], check=True)


def master_hex(code):
    text = code.replace("-", "")
    return base64.b32decode(text + "=" * (-len(text) % 8))[:32].hex()


def start(program, env, locked=False):
    app = Headless(program, env)
    expect(app.line() == {"ready": True, "locked": locked}, f"start not {'locked' if locked else 'open'}")
    return app


def http(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request.encode())
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
    return reply.decode()


def join(program, root):
    cloud_env = dict(os.environ, TESSALY_DIR=os.path.join(root, "cloud"))
    env = dict(os.environ, TESSALY_DIR=os.path.join(root, "lib"))

    # The cloud library: its recovery key and its check.
    app = start(program, cloud_env)
    code = app.ok("recovery_code")
    check = list(app.raw("cloud_check"))
    expect(len(check) == 55, f"check of {len(check)} bytes")
    expect(app.ok("cloud_opens", {"check": check}) is True, "own check does not open")
    app.finish()
    forget_key()

    # This computer's library, with a document, and its own key.
    paper = os.path.join(root, "paper.txt")
    with open(paper, "wb") as f:
        f.write(b"a paper to keep\n")
    app = start(program, env)
    own_code = app.ok("recovery_code")
    expect(own_code != code, "the second library has the first one's key")
    added = app.ok("import_files", {"paths": [paper]})["added"]
    expect(len(added) == 1, f"import: {added}")
    doc = added[0]["id"]
    expect(app.ok("cloud_opens", {"check": check}) is False, "another library's check opens")
    expect(app.err("cloud_join", {"code": own_code, "check": check, "uid": "u1"}) == WRONG_KEY, "own key joins")
    expect(app.err("cloud_join", {"code": code, "check": check}) == "command cloud_join missing required key uid",
           "join without uid")

    # The join: no answer, the process restarts on the same pipes.
    app.send("cloud_join", {"code": code, "check": check, "uid": "u1", "email": None})
    expect(app.line() == {"ready": True, "locked": False}, "no open restart after the join")
    expect(app.ok("recovery_code") == code, "joined library has another key")
    expect(app.ok("cloud_opens", {"check": check}) is True, "the cloud check does not open after the join")
    expect(app.raw("document_bytes", {"id": doc}) == b"a paper to keep\n", "the document does not read back")
    app.finish()

    expect(keyring("jbufuzb-tgv") == master_hex(code), "the keyring does not hold the cloud library's key")
    expect(keyring("jbufuzb-tgv.before-join") == "", "the key from before the join is still kept")
    backups = glob.glob(os.path.join(root, "lib.backup-before-join-*"))
    expect(len(backups) == 1 and os.path.isfile(os.path.join(backups[0], "tessaly.db")), f"backups {backups}")
    leftovers = [p for p in glob.glob(os.path.join(root, "lib", "**"), recursive=True)
                 if p.endswith(".rekeyed") or p.endswith("join-journal")]
    expect(not leftovers, f"left behind: {leftovers}")


def sign_in(program, root):
    # Works without an open library: the key is taken away, the library locked.
    env = dict(os.environ, TESSALY_DIR=os.path.join(root, "lib"))
    forget_key()
    app = start(program, env, locked=True)
    listening = app.ok("cloud_listen", {"config": CONFIG})
    expect(list(listening) == ["port", "nonce"], f"listen reply {listening}")
    port, nonce = listening["port"], listening["nonce"]
    target = f"/signin/{nonce}?mode=signIn&oobCode=abc"
    reply = http(port, f"GET {target} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n")
    expect(reply.startswith("HTTP/1.1 200 OK\r\n") and "You're signed in" in reply, f"signed-in page {reply[:80]!r}")
    event = app.line()
    expect(event == {"event": "cloud-sign-in", "payload": {"kind": "link", "url": f"http://localhost:{port}{target}"}},
           f"event {event}")
    expect(list(event["payload"]) == ["kind", "url"], "event members out of order")

    # A newer listen ends the older server; a stop ends the newer one.
    first = app.ok("cloud_listen", {"config": list(CONFIG.values())})
    second = app.ok("cloud_listen", {"config": CONFIG})
    expect(first["port"] != second["port"], "two servers on one port")
    expect(app.ok("cloud_stop_listening") is None, "stop does not answer null")
    expect(app.err("cloud_listen", {"config": ["key"]}).startswith("invalid args `config` for command `cloud_listen`"),
           "a short config is taken")
    app.finish()


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        join(program, root)
        sign_in(program, root)
    print("joining a cloud library and signing in through tessaly-headless: ok")


if __name__ == "__main__":
    main()

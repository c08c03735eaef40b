#!/usr/bin/env python3
"""The locked library and its recovery, end to end through tessaly-headless.

Run inside with_keyring.sh (a private session bus with gnome-keyring):
    headless_recovery.py /path/to/tessaly-headless
"""
import base64
import os
import secrets
import subprocess
import sys
import tempfile

from headless import Headless, expect

WRONG_KEY = "That recovery key doesn't open this library. Check each group of four and try again."
NOT_A_KEY = "That doesn't look like a recovery key: check it and try again."
MISSING_STORE = ("state not managed for field `store` on command `recovery_code`. "
                 "You must call `.manage()` before using this command")


def other_recovery_key():
    text = base64.b32encode(secrets.token_bytes(32)).decode().rstrip("=")
    return "-".join(text[i:i + 4] for i in range(0, len(text), 4))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as library:
        env = dict(os.environ, TESSALY_DIR=os.path.join(library, "lib"))

        # First start: a new library, its key made and kept in the keyring.
        app = Headless(program, env)
        expect(app.line() == {"ready": True, "locked": False}, "first start is not open")
        code = app.call("recovery_code")["ok"]
        expect(len(code) == 64 and code.count("-") == 12, f"recovery key {code!r}")
        expect(app.call("library_locked") == {"id": 2, "ok": False}, "open library says locked")
        app.finish()

        # The key taken away: the library is locked.
        subprocess.run(["secret-tool", "clear", "service", "com.tessaly.app", "account", "jbufuzb-tgv"], check=True)
        app = Headless(program, env)
        expect(app.line() == {"ready": True, "locked": True}, "start without a key is not locked")
        expect(app.call("library_locked")["ok"] is True, "library_locked is not true")
        expect(app.call("recovery_code")["err"] == MISSING_STORE, "recovery_code while locked")
        expect(app.call("get_secret", {"name": "openrouter"})["ok"] is None, "secrets work while locked")
        expect(isinstance(app.call("mac_memory_gb")["ok"], int), "mac_memory_gb while locked")
        expect(app.call("recover_library", {"code": "9999"})["err"] == NOT_A_KEY, "malformed key")
        expect(app.call("recover_library", {"code": other_recovery_key()})["err"] == WRONG_KEY, "another key")
        expect(app.call("recover_library")["err"] == "command recover_library missing required key code",
               "missing code")

        # The right key: no answer, the process restarts on the same pipes.
        app.send("recover_library", {"code": code.lower().replace("-", " ")})
        expect(app.line() == {"ready": True, "locked": False}, "no open restart after recovery")
        expect(app.call("library_locked")["ok"] is False, "still locked after recovery")
        expect(app.call("recovery_code")["ok"] == code, "recovered library has another key")
        app.finish()

        stored = subprocess.run(["secret-tool", "lookup", "service", "com.tessaly.app", "account", "jbufuzb-tgv"],
                                check=True, capture_output=True, text=True).stdout.strip()
        expect(len(stored) == 64, "the key is not back in the keyring")
    print("recovery through tessaly-headless: ok")


if __name__ == "__main__":
    main()

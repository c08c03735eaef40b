#!/usr/bin/env python3
"""A stand-in for the person's web browser during a cloud sign-in.

The window opens the sign-in page server's Google page in the system's
default browser; a window test makes this script that browser (an XDG
handler for http). It loads the page, then posts the Google ID token to the
page's token path as the page's own script does once Google has answered.
The token is the one in TESSALY_E2E_ID_TOKEN.

Usage: fake_browser.py URL
Exits 0 once the page server has taken the token.
"""
import os
import sys
import urllib.parse
import urllib.request


def main():
    url = sys.argv[1]
    token = os.environ.get("TESSALY_E2E_ID_TOKEN", "")
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "http" or parts.hostname not in ("127.0.0.1", "localhost"):
        sys.exit(f"fake_browser: not a sign-in page: {url}")
    with urllib.request.urlopen(url, timeout=10) as page:
        if page.status != 200:
            sys.exit(f"fake_browser: the page answered {page.status}")
    origin = f"{parts.scheme}://{parts.netloc}"
    request = urllib.request.Request(url.rstrip("/") + "/token", data=token.encode(), method="POST",
                                     headers={"Origin": origin, "Content-Type": "text/plain"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        sys.exit(0 if answer.status == 200 else f"fake_browser: the token was answered {answer.status}")


if __name__ == "__main__":
    main()

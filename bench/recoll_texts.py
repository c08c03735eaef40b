"""Recoll's side of documents_mixed_bench: the text Recoll keeps of every
document under a folder, as JSON lines {"file": <file name>, "text": ...}.
Started with the configuration folder and the corpus folder.
"""
import json
import os
import sys

try:
    from recoll import recoll
except ImportError as error:
    print(f"python3-recoll is not installed: {error}", file=sys.stderr, flush=True)
    sys.exit(1)


def main():
    db = recoll.connect(confdir=sys.argv[1])
    query = db.query()
    query.execute(f'dir:"{sys.argv[2]}"', stemming=0, fetchtext=True)
    texts = {}
    for doc in query:
        name = os.path.basename(doc.url[len("file://"):]) if doc.url.startswith("file://") else doc.url
        texts[name] = texts.get(name, "") + "\n" + (doc.text or "")
    for name, text in texts.items():
        print(json.dumps({"file": name, "text": text}))


main()

#!/usr/bin/env python3
"""A small ingest server for the example host, on 127.0.0.1 only.

It takes POST /ingest/?api_key=<key> with a JSON body {"events": [...]},
checks that the key in the path matches the "x-api-key" field, writes one
line per request to the file given by --received (the path, the number of
events, then each event on its own line), and answers 200 with
{"accepted": <n>}. Anything else gets 400 or 404. The chosen port is written
to --port-file once the server listens. Python's standard library only.
"""
import argparse
import json
import os
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()


class IngestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    received_path = None

    def answer(self, status, payload):
        body = (json.dumps(payload) + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0").strip() or "0")
        body = self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/ingest/":
            return self.answer(404, {"error": "unknown path"})
        key = urllib.parse.parse_qs(url.query).get("api_key", [""])[0]
        if not key or key != self.headers.get("x-api-key", ""):
            return self.answer(400, {"error": "api key missing or not matching"})
        if self.headers.get("content-type", "") != "application/json":
            return self.answer(400, {"error": "not JSON"})
        try:
            events = json.loads(body)["events"]
        except (ValueError, KeyError, TypeError):
            return self.answer(400, {"error": "no events array"})
        with LOCK, open(self.received_path, "a", encoding="utf-8") as out:
            out.write("POST %s: %d event(s)\n" % (url.path, len(events)))
            for event in events:
                out.write("  " + json.dumps(event, sort_keys=True) + "\n")
            out.flush()
            os.fsync(out.fileno())
        return self.answer(200, {"accepted": len(events)})

    def log_message(self, format, *args):  # quiet: the host prints what arrived
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--received", required=True)
    options = parser.parse_args()
    IngestHandler.received_path = options.received
    open(options.received, "w").close()
    server = ThreadingHTTPServer(("127.0.0.1", 0), IngestHandler)
    temporary = options.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(temporary, options.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

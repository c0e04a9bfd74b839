#!/usr/bin/env python3
"""Local HTTPS stand-in for the update service, for tests.

Serves the routes of a scenario file (JSON, re-read on every request so that a test can change it
between checks), logs every request as one JSON line, and prints "PORT <n>" on stdout once it
listens on a free loopback port. It exits when its standard input closes (its test went away) or on
SIGTERM.

Scenario:
  {
    "routes": {
      "/tavro_r7/firmware/1/latest": {
        "status": 200,                  # default 200
        "body": "text",                 # or "body_hex": "4856...", or "body_file": "/path"
        "status_line": "HTTP/2 200",    # sent in place of the usual status line
        "interim": [{"status": 103, "extra_headers": [["Content-Length", "5"]], "end": "\r\n",
                     "status_line": "HTTP/x 103 Early"}],
                                        # 1xx answers sent before the final one; "end" is the
                                        # line that ends the header section (default CRLF)
        "headers": {"X-Name": "value"},
        "extra_headers": [["Content-Length", "50"], [" 4096"]],
                                        # sent after the usual ones, repeats allowed; a lone
                                        # text is sent as the whole line
        "content_length": 123,          # announced length; null: none (the body ends with the
                                        # connection); absent: the real length
        "chunked": true,                # chunked transfer coding, each piece one chunk
        "gzip": true,                   # the body gzip-compressed before it is framed
        "transfer_encoding": "gzip, chunked",  # the Transfer-Encoding value sent in place of
                                        # "chunked" (the body's framing stays as "chunked" says)
        "chunks": [10, 20],             # send the body in pieces of these sizes (the rest at once)
        "piece": 1,                     # after those, the rest in pieces of this size
        "chunk_delay": 0.05,            # seconds between pieces
        "endless": true,                # after the body, pieces of filler until the client leaves
        "endless_trailers": true,       # chunked: after the last chunk, trailer lines of "piece"
                                        # bytes (default 1024) every "chunk_delay" s, until the
                                        # client leaves
        "truncate": 5,                  # send only this many body bytes, then close (a chunked
                                        # body without its last chunk)
        "stall": 2.0,                   # seconds to wait before the body
        "hang": 60                      # read the request, then answer nothing for this long
      }
    },
    "default": {"status": 404, "body": "not found"},
    "alpn": ["h2", "http/1.1"]          # protocols offered in the TLS handshake; absent: none
  }
"""

import argparse
import gzip
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()


def load_scenario(path):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return {}


def route_body(route):
    if "body_hex" in route:
        return bytes.fromhex(route["body_hex"])
    if "body_file" in route:
        with open(route["body_file"], "rb") as f:
            return f.read()
    body = route.get("body", "")
    if isinstance(body, (dict, list)):
        return json.dumps(body).encode("utf-8")
    return str(body).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OtaTest/1.0"
    timeout = 30

    def log_message(self, fmt, *args):
        pass

    def log_request_line(self, body_length):
        entry = {
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_length": body_length,
        }
        with LOG_LOCK:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(min(length, 1 << 20))
        self.log_request_line(length)

        scenario = load_scenario(self.server.scenario_path)
        route = scenario.get("routes", {}).get(self.path)
        if route is None:
            route = scenario.get("default", {"status": 404, "body": "not found"})
        body = route_body(route)
        if route.get("hang"):
            time.sleep(float(route["hang"]))
            self.close_connection = True
            return

        for interim in route.get("interim", []):
            lines = interim.get("status_line", "HTTP/1.1 %d Interim" % int(interim.get("status", 100))) + "\r\n"
            for name, value in interim.get("extra_headers", []):
                lines += "%s: %s\r\n" % (name, value)
            self.wfile.write((lines + interim.get("end", "\r\n")).encode("latin-1"))
        chunked = bool(route.get("chunked"))
        self.send_response(int(route.get("status", 200)))
        if "status_line" in route:
            self._headers_buffer[0] = (route["status_line"] + "\r\n").encode("latin-1")
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("gzip"):
            body = gzip.compress(body)
        coding = route.get("transfer_encoding", "chunked" if chunked else None)
        if coding is not None:
            self.send_header("Transfer-Encoding", coding)
        if not chunked and "content_length" not in route:
            self.send_header("Content-Length", str(len(body)))
        elif not chunked and route["content_length"] is not None:
            self.send_header("Content-Length", str(route["content_length"]))
        for line in route.get("extra_headers", []):
            if len(line) == 1:
                self._headers_buffer.append((line[0] + "\r\n").encode("latin-1"))
            else:
                self.send_header(*line)
        closing = (not chunked and route.get("content_length", 0) is None) or "truncate" in route
        if closing:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()

        def put(data):
            if chunked:
                data = b"%x\r\n" % len(data) + data + b"\r\n"
            self.wfile.write(data)
            self.wfile.flush()

        if route.get("stall"):
            time.sleep(float(route["stall"]))
        if "truncate" in route:
            body = body[: int(route["truncate"])]
        delay = float(route.get("chunk_delay", 0.02))
        sizes = list(route.get("chunks", []))
        piece = int(route.get("piece", 0))
        while body:
            size = sizes.pop(0) if sizes else piece or len(body)
            put(body[:size])
            body = body[size:]
            if body or route.get("endless"):
                time.sleep(delay)
        while route.get("endless"):
            put(b"z" * (piece or 1024))
            time.sleep(delay)
        if chunked and route.get("endless_trailers"):
            self.wfile.write(b"0\r\n")
            line = b"X-Pad: " + b"t" * max(1, (piece or 1024) - 9) + b"\r\n"
            trailer_delay = float(route.get("chunk_delay", 0))
            while True:
                self.wfile.write(line)
                self.wfile.flush()
                if trailer_delay:
                    time.sleep(trailer_delay)
        if chunked and "truncate" not in route:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, cert_chain, scenario_path, log_path):
        super().__init__(address, Handler)
        self.cert_chain = cert_chain
        self.contexts = {}
        self.contexts_lock = threading.Lock()
        self.scenario_path = scenario_path
        self.log_path = log_path

    # One context for each set of protocols a scenario offers.
    def context(self):
        alpn = tuple(load_scenario(self.scenario_path).get("alpn", []))
        with self.contexts_lock:
            if alpn not in self.contexts:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(*self.cert_chain)
                if alpn:
                    context.set_alpn_protocols(list(alpn))
                self.contexts[alpn] = context
            return self.contexts[alpn]

    # The handshake runs on the request's own thread, so a silent client blocks nobody else.
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = Server((args.host, args.port), (args.cert, args.key), args.scenario, args.log)

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

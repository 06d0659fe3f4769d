#!/usr/bin/env python3
"""A throw-away RFC 3161 time-stamp server on loopback for the signing test.

timestamp_server.py <folder>: answers each POSTed time-stamp query with
`openssl ts -reply`, using <folder>/tsa.cnf (paths in it are relative to
<folder>), and prints the port it listens on.
"""
import http.server
import subprocess
import sys

folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        made = subprocess.run(
            ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
            input=query, capture_output=True, cwd=folder)
        if made.returncode != 0:
            self.send_error(500, made.stderr.decode(errors="replace").strip())
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(made.stdout)))
        self.end_headers()
        self.wfile.write(made.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()

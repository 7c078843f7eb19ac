#!/usr/bin/env python3
"""Loopback HTTPS server of the tests (driven by zoq::testing::HttpsServer).

  https_server.py ROOT CERT KEY RULES LOG READY

Serves ROOT on 127.0.0.1 (port chosen by the system, written to READY once
listening) with HTTP/1.1 keep-alive and open byte ranges ("bytes=N-").
RULES is a JSON list re-read on every request; the first rule whose "path"
equals the request path (or prefixes it, with "prefix") shapes the reply:
  status, reason        reply with this status instead of serving the file
  headers               [[name, value], ...] sent as given
  body                  text (latin-1) sent instead of the file
  ignore_range          serve the whole file with 200 despite a Range
  content_range         Content-Range text of a 206 instead of the true one
  omit_length           send no Content-Length (the body ends with the connection)
  extra_byte            one byte more than Content-Length says
  stall_after, stall_seconds
                        send that many body bytes, then wait before the rest
  interim_heads, interim_interval
                        send that many interim "100 Continue" heads, each
                        after a pause of that length, before the reply
  throttle_chunk, throttle_interval
                        send the body in chunks of that size with that pause
  times                 shape only the first N matching requests, then serve
                        the file as if the rule were absent
Every request is appended to LOG as one JSON line {connection, method, path,
range, accept_encoding, in_flight}, in_flight being the number of requests
being answered when it came, itself included. The server ends when its
standard input closes.
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

root, cert, key, rules_file, log_file, ready_file = sys.argv[1:7]
log_lock = threading.Lock()
connection_count = [0]
in_flight = [0]


def load_rules():
    try:
        with open(rules_file, 'rb') as f:
            return json.load(f)
    except FileNotFoundError:
        return []


rule_uses = {}


def rule_for(path):
    for index, rule in enumerate(load_rules()):
        if path == rule['path'] or (rule.get('prefix') and path.startswith(rule['path'])):
            if 'times' in rule:
                key = (index, json.dumps(rule, sort_keys=True))
                with log_lock:
                    used = rule_uses.get(key, 0)
                    rule_uses[key] = used + 1
                if used >= rule['times']:
                    continue
            return rule
    return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with log_lock:
            connection_count[0] += 1
            self.connection_id = connection_count[0]

    def send_body(self, rule, body):
        stall_after = rule.get('stall_after')
        chunk = rule.get('throttle_chunk') or len(body) or 1
        interval = rule.get('throttle_interval', 0)
        sent = 0
        while sent < len(body):
            if stall_after is not None and sent <= stall_after < sent + chunk:
                piece = body[sent:stall_after]
                self.wfile.write(piece)
                self.wfile.flush()
                sent = stall_after
                time.sleep(rule.get('stall_seconds', 3600))
                stall_after = None
                continue
            self.wfile.write(body[sent:sent + chunk])
            self.wfile.flush()
            sent += chunk
            if interval and sent < len(body):
                time.sleep(interval)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with log_lock, open(log_file, 'a') as log:
            in_flight[0] += 1
            log.write(json.dumps({
                'connection': self.connection_id, 'method': 'GET', 'path': path,
                'range': self.headers.get('Range'), 'accept_encoding': self.headers.get('Accept-Encoding'),
                'in_flight': in_flight[0],
            }) + '\n')
        try:
            self.reply(path)
        finally:
            with log_lock:
                in_flight[0] -= 1

    def reply(self, path):
        rule = rule_for(path)
        status = rule.get('status')
        body = rule['body'].encode('latin-1') if 'body' in rule else None
        if body is None and status is None:
            file = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip('/')))
            if not file.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(file):
                status, body = 404, b'not found\n'
            else:
                with open(file, 'rb') as f:
                    body = f.read()
        if body is None:
            body = b''
        status = status or 200
        headers = []
        requested = self.headers.get('Range')
        if status == 200 and requested and requested.startswith('bytes=') and requested.endswith('-') \
                and not rule.get('ignore_range'):
            offset = int(requested[6:-1])
            if offset >= len(body):
                status, headers, body = 416, [('Content-Range', f'bytes */{len(body)}')], b''
            else:
                status = 206
                headers.append(('Content-Range', f'bytes {offset}-{len(body) - 1}/{len(body)}'))
                body = body[offset:]
        if status == 206 and 'content_range' in rule:
            headers = [h for h in headers if h[0] != 'Content-Range'] + [('Content-Range', rule['content_range'])]
        try:
            for _ in range(rule.get('interim_heads', 0)):
                time.sleep(rule.get('interim_interval', 1))
                self.wfile.write(b'HTTP/1.1 100 Continue\r\n\r\n')
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
            return
        self.send_response(status, rule.get('reason'))
        for name, value in headers + [tuple(h) for h in rule.get('headers', [])]:
            self.send_header(name, value)
        if rule.get('omit_length'):
            self.send_header('Connection', 'close')
            self.close_connection = True
        else:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if rule.get('extra_byte'):
            body += b'!'
            self.close_connection = True
        try:
            self.send_body(rule, body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, address = self.socket.accept()
        # Head and body go out as separate writes; without this, Nagle's rule
        # and the client's delayed acknowledgement add tens of milliseconds.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs in the request's own thread, so a stalled client
        # does not hold up the others.
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(('127.0.0.1', 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(ready_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(ready_file + '.tmp', ready_file)
sys.stdin.buffer.read()
os._exit(0)

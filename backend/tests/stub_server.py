"""A loopback HTTP(S) server standing in for the chat-completions service and
the tagging proxy in the backend tests and benchmark. It records every
request (method, path, header lines in order, body bytes) and answers with
the status and body it was told to give; malformed requests get 400."""

import os
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Recorded:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class _Handler(BaseHTTPRequestHandler):
    # HTTP/1.1, so that a client's "Expect: 100-continue" is answered.
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve(b"")

    def do_POST(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            self._answer(400, b"missing or bad Content-Length")
            return
        self._serve(self.rfile.read(int(length)))

    def _serve(self, body):
        stub = self.server.stub
        with stub.lock:
            if not stub.keep:
                body = b""
            # The path as sent: the server class folds leading slashes.
            path = self.requestline.split(" ")[1]
            stub.requests.append(Recorded(self.command, path, list(self.headers.items()), body))
            status, payload, extra, hang, ready = stub.status, stub.body, stub.extra_headers, stub.hang, stub.on_request
        if ready is not None:
            ready()
        if hang:
            # Accept and stay silent; answer late so a client without time
            # limits sees a success and the test notices.
            stub.released.wait(hang)
        self._answer(status, payload, extra)

    def _answer(self, status, payload, extra=()):
        self.close_connection = True
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(payload)
        except OSError:
            pass  # the client gave up first


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are expected here


class Stub:
    """Started on 127.0.0.1, port 0, in a thread of the caller's process."""

    def __init__(self, tls_dir=None):
        self.lock = threading.Lock()
        self.requests = []
        self.status, self.body, self.extra_headers = 200, b'{"object":"list","data":[]}', ()
        self.hang = 0.0
        self.keep = True  # whether request bodies are kept
        self.on_request = None
        self.released = threading.Event()
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.stub = self
        self.scheme = "http"
        if tls_dir:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05})
        self.thread.daemon = True
        self.thread.start()

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.server.server_address[1])

    def answer(self, status, body, extra_headers=(), hang=0.0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self.lock:
            self.status, self.body, self.extra_headers, self.hang = status, body, tuple(extra_headers), hang
            self.requests = []

    def taken(self):
        with self.lock:
            return list(self.requests)

    def stop(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


if __name__ == "__main__":
    # A stub of its own process (the tagging benchmark): answers every
    # request with a short "choices" body, prints its URL, stops at the end
    # of its standard input.
    import sys
    stub = Stub()
    stub.keep = False
    stub.answer(200, '{"choices":[{"message":{"content":"{\\"I\\":[]}"}}]}')
    print(stub.url, flush=True)
    sys.stdin.read()
    stub.stop()

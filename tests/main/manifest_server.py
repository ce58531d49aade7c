# A loopback HTTPS server for the update-check tests. The first path segment picks the answer.
# Prints "port pid" once listening; ends by itself after a minute.
import http.server, json, os, ssl, sys, threading, time

cert, key = sys.argv[1], sys.argv[2]

def manifest(**fields):
    return json.dumps(fields).encode()

ANSWERS = {
    "newer": (200, manifest(latest="0.3.0", url="https://example.invalid/get", notes="新功能")),
    "same": (200, manifest(latest="0.2.0", url="https://example.invalid/get", notes="x")),
    "data-only": (200, manifest(data="0.3.0", url="ignored", notes="ignored")),
    "not-found-page": (404, manifest(latest="1.0")),
    "html": (500, b"<html><body>Internal error</body></html>"),
    "no-version": (200, manifest(url="https://example.invalid/get", notes="n")),
    "bad-utf8": (200, b'{"latest":"0.3","notes":"a\xffb"}'),
    "huge": (200, b'{"latest":"0.3.0","notes":"' + b"x" * (2 << 20) + b'"}'),
}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        case = self.path.split("/")[1]
        if case == "silent":
            time.sleep(10)  # longer than any client waits
            return
        status, body = ANSWERS[case]
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda *args: None  # clients that give up early are expected
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(60, lambda: os._exit(0)).start()
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()

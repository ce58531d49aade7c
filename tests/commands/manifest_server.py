# A loopback HTTPS server for the update-check tests. The first path segment picks the answer.
# Prints "port pid" once listening; ends by itself after a minute. A plain-HTTP twin serves the
# same answers, as the target of a redirect that must not be followed.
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

def redirect(handler, location):
    handler.send_response(302)
    handler.send_header("Location", location)
    handler.send_header("Content-Length", "0")
    handler.end_headers()

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        case, rest = self.path.split("/", 2)[1:]
        if case == "silent":
            time.sleep(10)  # longer than any client waits
            return
        if case.startswith("hops-"):  # hops-N: N redirects on the same server, then "newer"
            left = int(case[5:])
            redirect(self, "/%s/%s" % ("newer" if left == 1 else "hops-%d" % (left - 1), rest))
            return
        if case == "to-http":  # to the plain-HTTP twin of this server, which would answer "newer"
            redirect(self, "http://127.0.0.1:%d/newer/%s" % (plain.server_address[1], rest))
            return
        status, body = ANSWERS[case]
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

def make_server():
    made = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    made.daemon_threads = True
    made.handle_error = lambda *args: None  # clients that give up early are expected
    return made

plain = make_server()
threading.Thread(target=plain.serve_forever, daemon=True).start()
server = make_server()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(60, lambda: os._exit(0)).start()
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()

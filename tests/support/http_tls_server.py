"""HTTPS server on 127.0.0.1 for tests.

Usage: http_tls_server.py CERT KEY. Prints the port on the first line, then
serves until terminated:
  /reply/N  N bytes, byte i being (i * 7 + 3) mod 251
  /redirect?LOCATION  a 302 to LOCATION
  /echo     the request as text: "METHOD PATH", one "Name: value" line per
            header in the order sent, an empty line, then the body
"""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if self.path.startswith("/redirect?"):
            location = self.path[len("/redirect?"):]
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if self.path.startswith("/reply/"):
            n = int(self.path[len("/reply/"):])
            data = bytes((i * 7 + 3) % 251 for i in range(n))
        elif self.path == "/echo":
            lines = [f"{self.command} {self.path}"]
            lines += [f"{k}: {v}" for k, v in self.headers.items()]
            data = ("\n".join(lines) + "\n\n").encode("latin-1") + body
        else:
            data = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

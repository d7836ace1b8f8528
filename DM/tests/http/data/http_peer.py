#!/usr/bin/env python3
"""An HTTP/1.1 peer for the client's transport tests, misbehaving on purpose.

usage: http_peer.py DIR [CERT KEY]
Writes DIR/blob (5 MiB of seeded random bytes), prints "PORT <n>", then
serves keep-alive connections. Every request is printed as
"REQ <connection> <hex of the header and body>". Paths:
  /blob            the blob; Range "bytes=N-" gets a 206 from N
  /blob200         the blob with 200, whatever Range says
  /blob206wrong    a 206 that starts at 0 whatever Range says
  /chunked         the blob chunked, size lines and CR LF split across writes,
                   with a trailer
  /badchunk        a chunk size with a non-hex character
  /hugechunk       a chunk size above 32 bits
  /extra           "hello" with content-length 5 and bytes behind it
  /redirect/K      302 to /redirect/K-1 on the same server; /redirect/0 is 200
  /tohttp/PORT     302 to http://127.0.0.1:PORT/blob
  /elsewhere/PORT  302 to http://127.0.0.1:PORT/echoauth (another host:port)
  /echoauth        200 whose body is the request's authorization value
  /hmacreply/USER  200 with an x-syncml-hmac header naming USER
  /huge            a header of 3000 bytes
  /silence         never answers
  /reset           resets the connection
  /close           "hello" with "connection: close", then closes
  /quietclose      "ok", then closes without saying so
  /longreason      200 with a 40-character reason phrase
  /tunnel          answers CONNECT with 200 and no Proxy-agent, then relays
  /syncml          200, application/vnd.syncml.dm+xml, "REPLY:" + the request body
  /error500        500 with a short body
  /http10          an HTTP/1.0 answer without length, read to the close
  /continue        100 Continue, then the real answer
  /switch          101 Switching Protocols
  /gzipchunked     Transfer-Encoding "gzip, chunked"
  /tetwice         Transfer-Encoding "chunked" and then "gzip" on two lines
  /duplen          two Content-Length lines that differ
  /samelen         two Content-Length lines that agree
  /spacecolon      a field with a blank before its colon
  /nocontent       204 without length on a kept connection
  /trickle/W/N     header, then an N-byte body one byte every W ms
  /tricklehead/W   a header that never ends, one byte every W ms
"""
import gzip, os, random, socket, ssl, struct, sys, threading, time

root = sys.argv[1]
blob = random.Random(26).randbytes(5 << 20)
with open(os.path.join(root, 'blob'), 'wb') as f:
    f.write(blob)

tls = None
if len(sys.argv) > 3:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[2], sys.argv[3])

lock = threading.Lock()
counter = [0]


def say(line):
    with lock:
        sys.stdout.write(line + '\n')
        sys.stdout.flush()


GZIPPED = gzip.compress(b'hello')
ZIPCHUNK = b'%x\r\n' % len(GZIPPED) + GZIPPED + b'\r\n0\r\n\r\n'
OK = b'HTTP/1.1 200 OK\r\n'
# Answers sent as they stand, whatever the request.
CANNED = {
    '/badchunk': OK + b'Transfer-Encoding: chunked\r\n\r\n1z\r\nhello\r\n0\r\n\r\n',
    '/hugechunk': OK + b'Transfer-Encoding: chunked\r\n\r\n100000000\r\nhello\r\n',
    '/switch': b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\n',
    '/gzipchunked': OK + b'Transfer-Encoding: gzip, chunked\r\n\r\n' + ZIPCHUNK,
    '/tetwice': OK + b'Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n' + ZIPCHUNK,
    '/duplen': OK + b'Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!',
    '/samelen': OK + b'Content-Length: 5\r\ncontent-length: 5, 5\r\n\r\nhello',
    '/spacecolon': OK + b'Content-Length : 7\r\nContent-Length: 2\r\n\r\nokEXTRA',
    '/nocontent': b'HTTP/1.1 204 No Content\r\nX-A: b\r\n\r\n',
}


def read_request(c, buf):
    while b'\r\n\r\n' not in buf:
        d = c.recv(65536)
        if not d:
            return None, buf
        buf += d
    head, rest = buf.split(b'\r\n\r\n', 1)
    length = 0
    for line in head.split(b'\r\n')[1:]:
        k, _, v = line.partition(b':')
        if k.strip().lower() == b'content-length':
            length = int(v.strip())
    while len(rest) < length:
        d = c.recv(65536)
        if not d:
            return None, buf
        rest += d
    return head + b'\r\n\r\n' + rest[:length], rest[length:]


def header(head, name):
    for line in head.split(b'\r\n')[1:]:
        k, _, v = line.partition(b':')
        if k.strip().lower() == name:
            return v.strip().decode()
    return None


def send(c, status, headers, body=b''):
    h = 'HTTP/1.1 %s\r\n' % status
    for k, v in headers:
        h += '%s: %s\r\n' % (k, v)
    c.sendall(h.encode() + b'\r\n' + body)


def serve(c, n, port):
    buf = b''
    while True:
        req, buf = read_request(c, buf)
        if req is None:
            return
        say('REQ %d %s' % (n, req.hex()))
        line = req.split(b'\r\n', 1)[0].decode()
        method, target = line.split(' ')[0], line.split(' ')[1]
        path = target
        if path.startswith('http://'):
            path = '/' + path.split('/', 3)[3]
        if method == 'CONNECT':
            # The tunnel: the proxy's answer has no Proxy-agent header.
            send(c, '200 Connection established', [])
            host, p = target.rsplit(':', 1)
            up = socket.create_connection((host, int(p)))
            relay(c, up)
            return
        if path == '/blob' or path == '/blob206wrong':
            rng = header(req, b'range')
            start = 0
            if rng and rng.startswith('bytes=') and rng.endswith('-'):
                start = int(rng[6:-1])
            if path == '/blob206wrong' and rng:
                start, rng = 0, 'x'
            if rng:
                body = blob[start:]
                send(c, '206 Partial Content', [('Content-Length', len(body)),
                     ('Content-Range', 'bytes %d-%d/%d' % (start, len(blob) - 1, len(blob)))], body)
            else:
                send(c, '200 OK', [('Content-Length', len(blob))], blob)
        elif path in CANNED:
            c.sendall(CANNED[path])
        elif path == '/blob200':
            send(c, '200 OK', [('Content-Length', len(blob))], blob)
        elif path == '/chunked':
            c.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n')
            at, size = 0, 1
            while at < len(blob):
                piece = blob[at:at + size]
                line = b'%x' % len(piece)
                # The size line and the CR LF around the data arrive apart.
                for part in (line[:1], line[1:] + b'\r', b'\n' + piece, b'\r', b'\n'):
                    c.sendall(part)
                    if size < 64:
                        time.sleep(0.002)
                at += len(piece)
                size = min(size * 3 + 1, 300000)
            c.sendall(b'0\r\nX-Trailer: t\r\n\r\n')
        elif path == '/extra':
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA-BYTES')
            time.sleep(0.2)
            buf = b''  # what the client sends next is a new request
            try:
                c.setblocking(False)
                c.recv(65536)
            except (BlockingIOError, ssl.SSLWantReadError):
                pass
            c.setblocking(True)
        elif path.startswith('/redirect/'):
            k = int(path.split('/')[2])
            if k == 0:
                send(c, '200 OK', [('Content-Length', 4)], b'done')
            else:
                scheme = 'https' if tls else 'http'
                send(c, '302 Found', [('Location', '%s://127.0.0.1:%d/redirect/%d' % (scheme, port, k - 1)),
                                      ('Content-Length', 5)], b'moved')
        elif path.startswith('/tohttp/'):
            send(c, '302 Found', [('Location', 'http://127.0.0.1:%s/blob' % path.split('/')[2]),
                                  ('Content-Length', 0)])
        elif path.startswith('/elsewhere/'):
            send(c, '302 Found', [('Location', 'http://localhost:%s/echoauth' % path.split('/')[2]),
                                  ('Content-Length', 0)])
        elif path == '/echoauth':
            body = (header(req, b'authorization') or 'none').encode()
            send(c, '200 OK', [('Content-Length', len(body))], body)
        elif path.startswith('/hmacreply/'):
            user = path.split('/')[2]
            send(c, '200 OK', [('Content-Type', 'application/vnd.syncml.dm+xml'),
                               ('x-syncml-hmac', 'algorithm=MD5, username="%s", mac=TUFD' % user),
                               ('Content-Length', 4)], b'body')
        elif path == '/huge':
            send(c, '200 OK', [('X-Fill', 'f' * 3000), ('Content-Length', 0)])
        elif path == '/silence':
            time.sleep(3600)
        elif path == '/reset':
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            c.close()
            return
        elif path == '/close':
            send(c, '200 OK', [('Content-Length', 5), ('Connection', 'close')], b'hello')
            c.close()
            return
        elif path == '/quietclose':
            send(c, '200 OK', [('Content-Length', 2)], b'ok')
            c.close()
            return
        elif path == '/syncml':
            body = b'REPLY:' + req.split(b'\r\n\r\n', 1)[1]
            send(c, '200 OK', [('Content-Type', 'application/vnd.syncml.dm+xml'), ('Content-Length', len(body))], body)
        elif path == '/error500':
            send(c, '500 Internal Server Error', [('Content-Length', 2)], b'no')
        elif path == '/http10':
            c.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n' + blob[:30000])
            c.shutdown(socket.SHUT_RDWR) if not tls else c.unwrap()
            c.close()
            return
        elif path == '/continue':
            c.sendall(b'HTTP/1.1 100 Continue\r\n\r\n')
            time.sleep(0.05)
            c.sendall(b'HTTP/1.1 102 Processing\r\nX-A: b\r\n\r\n')
            send(c, '200 OK', [('Content-Length', 4)], b'real')
        elif path.startswith('/trickle/'):
            wait, n = int(path.split('/')[2]) / 1000.0, int(path.split('/')[3])
            c.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % n)
            for i in range(n):
                time.sleep(wait)
                c.sendall(blob[i:i + 1])
        elif path.startswith('/tricklehead/'):
            wait = int(path.split('/')[2]) / 1000.0
            c.sendall(b'HTTP/1.1 200 OK\r\n')
            for _ in range(200):
                time.sleep(wait)
                c.sendall(b'X')
        elif path == '/longreason':
            send(c, '200 ' + 'R' * 40, [('Content-Length', 2)], b'ok')
        else:
            send(c, '404 Not Found', [('Content-Length', 0)])


def relay(a, b):
    def pump(x, y):
        try:
            while True:
                d = x.recv(65536)
                if not d:
                    break
                y.sendall(d)
        except OSError:
            pass
        for s in (x, y):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    threading.Thread(target=pump, args=(b, a), daemon=True).start()
    pump(a, b)


def handle(c, n, port):
    try:
        if tls:
            c = tls.wrap_socket(c, server_side=True)
        serve(c, n, port)
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            c.close()
        except OSError:
            pass


s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(16)
port = s.getsockname()[1]
print('PORT %d' % port, flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
while True:
    c, _ = s.accept()
    counter[0] += 1
    threading.Thread(target=handle, args=(c, counter[0], port), daemon=True).start()

#!/usr/bin/env python3
"""A test DM server (OMA DM 1.2 over HTTP/1.1) for the client's tests.

  dmserver.py serve SCRIPT.json [--tls CERT KEY CA] [--wbxml-peer CMD]
      Listens on two loopback ports and prints "PORT <n>" and "PORT2 <n>"
      (the second is where a scripted RespURI points). Connections are kept
      alive; with --tls both ports speak TLS and ask for a client
      certificate signed by CA. WBXML messages are decoded and encoded by
      the WBXML peer (CMD is its command line, "encode"/"events" modes);
      XML ones directly. Every client message is printed as one line
      "SEEN <json>". Each line read from standard input lets one held
      reply go; the server exits when its standard input closes.

  dmserver.py notify SERVERID PASSWORD NONCE_B64 SESSIONID UI INITIATOR
                     [VERSION [VENDOR_HEX [EXTRA_L]]]
      Prints a signed server-alerted notification (package 0) as hex:
      digest = MD5(B64(MD5(serverid:password)):nonce:B64(MD5(header and
      body))), the nonce being the decoded bytes of NONCE_B64. EXTRA_L is
      added to the server identifier's length byte.

The script (JSON) names the accounts and the packages:
  {"server_id", "server_name", "server_password", "server_nonce",
   "client_name", "client_password", "client_nonce",
   "client_auth": "basic"|"md5"|"hmac", "server_auth": same or "none",
   "packages": [PACKAGE, ...]}
Each client message of a session that authenticates takes the next
PACKAGE: {"status": any code for the client's SyncHdr (212 by default),
"challenge": true (401 with a fresh nonce even for good credentials),
"respuri": true (the second listener, same scheme) or "http"/"https" (the
second listener under that scheme), "verdtd": the reply's VerDTD ("1.2"),
"server_cred": false (this reply carries no server credentials, no
x-syncml-hmac either), "bad_mac": true (an x-syncml-hmac whose MAC is not
the body's), "hold": true (the reply waits for a line on standard input,
after printing "HELD <json>" with its session and MsgID), "commands":
[["Get", uri...], ["Replace", [uri, data]...], ["Atomic", COMMAND...],
["Alert", code, item...], ["Add", [uri, data]...], ["Delete", uri...], ["Exec", uri, correlator],
["Sequence", COMMAND...],
["Fill", uri, n] (a Replace of n bytes "x"), ["Nest", depth, noresp,
COMMAND...] (Atomic and Sequence in turn, depth deep, NoResp on each when
noresp, the commands innermost)]; an Add or Replace item [uri, data, format]
carries its own Meta Format; "final": true by default,
"max_msg_size"/"max_obj_size": the SyncHdr Meta's MaxMsgSize/MaxObjSize
(texts), "session_id": the reply's SessionID in place of the client's,
"fault": "close"|"500"|"stall" (the message gets no answer: the connection
is closed, or answered 500 with no body, or left unanswered until the
client closes it; "FAULT <json>" is printed, and for a stall "GAVEUP
<json>" with the seconds waited once the client closed)}.
With "session_packages": {SESSIONID: [PACKAGE, ...]} a session of that id
takes its own packages in place of "packages".
With "shared_packages": true the sessions take their packages from one
list in turn (a later session gets what an earlier one left), so that a
device that comes back in a new session does not get the first one's
commands again.
With "generic_alert": {"correlator", "source", "type", "format", "data"}
the first message of every session is checked for one Alert 1226 whose
Correlator and single item match (a field left out is not checked); the
server prints "GENERIC_ALERT <json>" with the alerts found, "ok" and the
"problems".
With "secrets_file": PATH, every credential, nonce and MAC either side sends
is appended to PATH as a line "what<TAB>value" (for tests of the client's
logs).
With "reply_encoding": "xml" in the script, replies are XML whatever the
client sent.
A message without Final takes no package: it is answered with an Alert
1222 for the next part. A message whose credentials fail is answered with
401 and a challenge and takes no package; once a SyncHdr was answered with 212, messages of that
session without credentials are accepted (credentials sent are still
checked). A request with "Connection: close" gets the same header in its
reply (unless the script says "announce_close": false), and the connection
is closed after it. When the packages are used up the answer holds Status
commands only.

Each SEEN record holds the session, MsgID, port, wbxml, "bytes" (the body's
length), "final" (the message carries Final), client_ok, hmac,
"user_agent" (the request's User-Agent header, or null),
"hdr_status" (the client's Status for our SyncHdr, or ""), "abort" (the
message carries Alert 1223 and every Status for our commands is 215, at
least one) and the commands as [name, Cmd, Data, CmdRef, sources, data,
moredata, sizes] (the last two per item: MoreData present, Meta Size).
"""
import base64
import hashlib
import json
import os
import secrets
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

XML_TYPE = 'application/vnd.syncml.dm+xml'
WBXML_TYPE = 'application/vnd.syncml.dm+wbxml'
AUTH_TYPES = {'basic': 'syncml:auth-basic', 'md5': 'syncml:auth-md5', 'hmac': 'syncml:auth-MAC'}


def md5(data):
    return hashlib.md5(data).digest()


def b64(data):
    return base64.b64encode(data)


def digest(name, password):
    """B64(MD5(name:password)), the MD5 scheme's stored secret."""
    return b64(md5(name.encode() + b':' + password.encode()))


def md5_credential(name, password, nonce_b64):
    return b64(md5(digest(name, password) + b':' + base64.b64decode(nonce_b64))).decode()


def hmac_mac(name, password, nonce_b64, body):
    return b64(md5(digest(name, password) + b':' + base64.b64decode(nonce_b64) + b':' + b64(md5(body)))).decode()


def notification(server_id, password, nonce_b64, session, ui, initiator, version=12, vendor=b'', extra_l=0):
    sid = server_id.encode()
    # 10 bits version, 2 UI mode, 1 initiator, 27 for future use: 5 bytes.
    bits = (version << 30) | (ui << 28) | (initiator << 27)
    body = bits.to_bytes(5, 'big') + session.to_bytes(2, 'big') + bytes([(len(sid) + extra_l) & 0xff]) + sid + vendor
    mac = md5(digest(server_id, password) + b':' + base64.b64decode(nonce_b64) + b':' + b64(md5(body)))
    return mac + body


# --- SyncML as a small tree: (tag, text, children) --------------------------

def from_etree(e):
    tag = e.tag.split('}', 1)[-1]
    return (tag, (e.text or '').strip(), [from_etree(c) for c in e])


def from_events(lines):
    stack = [('root', '', [])]
    for line in lines:
        if line.startswith('S '):
            stack.append((line[2:], '', []))
        elif line.startswith('E '):
            node = stack.pop()
            stack[-1][2].append(node)
        elif line.startswith('T '):
            tag, text, kids = stack[-1]
            stack[-1] = (tag, text + line[2:].replace('\\n', '\n').replace('\\t', '\t').replace('\\\\', '\\'),
                         kids)
        elif line.startswith('ERROR'):
            raise ValueError(line)
    return stack[0][2][0]


def child(node, *path):
    for name in path:
        if node is None:
            return None
        node = next((c for c in node[2] if c[0] == name), None)
    return node


def text(node, *path):
    n = child(node, *path)
    return n[1] if n is not None else None


META_NS = ' xmlns="syncml:metinf"'


def meta(**fields):
    return '<Meta>' + ''.join('<%s%s>%s</%s>' % (k, META_NS, escape(v), k) for k, v in fields.items()) + '</Meta>'


class Peer:
    """The WBXML peer, run once per conversion."""

    def __init__(self, command):
        self.command = command.split() if command else None

    def run(self, mode, data):
        if not self.command:
            raise ValueError('no WBXML peer')
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, 'in'), os.path.join(d, 'out')
            with open(src, 'wb') as f:
                f.write(data)
            subprocess.run(self.command + [mode, 'dm', src, dst], check=True, capture_output=True)
            with open(dst, 'rb') as f:
                return f.read()

    def decode(self, data):
        return from_events(self.run('events', data).decode('utf-8').splitlines())

    def encode(self, xml_text):
        return self.run('encode', xml_text.encode('utf-8'))


class Session:
    def __init__(self, script, sid='', shared=None):
        self.packages = shared if shared is not None else list(
            script.get('session_packages', {}).get(sid, script.get('packages', [])))
        self.client_nonce = script.get('client_nonce', '')
        self.server_nonce = script.get('server_nonce', '')
        self.msg_id = 0
        self.cmd_id = 0
        self.authenticated = False
        self.checked_alert = False

    def next_cmd(self):
        self.cmd_id += 1
        return str(self.cmd_id)


class Server:
    def __init__(self, script, peer, tls):
        self.script = script
        self.peer = peer
        self.tls = tls
        self.sessions = {}
        self.shared = list(script.get('packages', [])) if script.get('shared_packages') else None
        self.lock = threading.Lock()
        self.out_lock = threading.Lock()
        self.port2 = 0
        # One line on standard input lets one held reply go.
        self.releases = threading.Semaphore(0)

    def say(self, line):
        with self.out_lock:
            sys.stdout.write(line + '\n')
            sys.stdout.flush()

    def keep_secret(self, what, value):
        """Appends a credential, nonce or MAC of the session to the script's
        "secrets_file", for a client's test that checks its logs hold none."""
        path = self.script.get('secrets_file')
        if path and value:
            with self.out_lock, open(path, 'a', encoding='utf-8') as f:
                f.write('%s\t%s\n' % (what, value))

    # --- authentication ---

    def check_client(self, s, hdr, hmac_header, body):
        kind = self.script.get('client_auth', 'basic')
        name, password = self.script.get('client_name', ''), self.script.get('client_password', '')
        if kind == 'hmac':
            fields = parse_hmac(hmac_header)
            self.keep_secret('client MAC', fields.get('mac'))
            return (fields.get('username') == name and
                    fields.get('mac') == hmac_mac(name, password, s.client_nonce, body))
        data = text(hdr, 'Cred', 'Data')
        ctype = text(hdr, 'Cred', 'Meta', 'Type')
        if data is None and s.authenticated:
            # Accepted with 212: the client needs no credentials for the rest
            # of the session.
            return True
        if data is None or ctype != AUTH_TYPES[kind]:
            return False
        self.keep_secret('client credential', data)
        if kind == 'md5':
            return data == md5_credential(name, password, s.client_nonce)
        return data == b64((name + ':' + password).encode()).decode()

    def server_cred(self, s):
        kind = self.script.get('server_auth', 'basic')
        name, password = self.script.get('server_name', ''), self.script.get('server_password', '')
        if kind == 'basic':
            data = b64((name + ':' + password).encode()).decode()
        elif kind == 'md5':
            data = md5_credential(name, password, s.server_nonce)
        else:
            return ''
        self.keep_secret('server credential', data)
        return '<Cred>%s<Data>%s</Data></Cred>' % (meta(Format='b64', Type=AUTH_TYPES[kind]), data)

    # --- one message ---

    def handle(self, body, content_type, hmac_header, port, user_agent=None):
        wbxml = content_type.startswith(WBXML_TYPE)
        tree = self.peer.decode(body) if wbxml else from_etree(ET.fromstring(body))
        hdr = child(tree, 'SyncHdr')
        sid = text(hdr, 'SessionID') or ''
        with self.lock:
            s = self.sessions.get(sid)
            if s is None:
                s = self.sessions[sid] = Session(self.script, sid, self.shared)
        msg_id = text(hdr, 'MsgID') or ''
        client_ok = self.check_client(s, hdr, hmac_header, body)
        sync_body = child(tree, 'SyncBody')
        commands = [c for c in sync_body[2] if c[0] not in ('Final',)] if sync_body else []
        # The server nonce the client issues in its Status for our SyncHdr.
        for c in commands:
            if c[0] == 'Status' and text(c, 'CmdRef') == '0':
                nonce = text(c, 'Chal', 'Meta', 'NextNonce')
                if nonce:
                    s.server_nonce = nonce
                    self.keep_secret('server nonce the client issued', nonce)
        statuses = [c for c in commands if c[0] == 'Status']
        client_hdr = next((text(c, 'Data') or '' for c in statuses if text(c, 'CmdRef') == '0'), '')
        answers = [text(c, 'Data') for c in statuses if text(c, 'CmdRef') != '0']
        alerts = [text(c, 'Data') for c in commands if c[0] == 'Alert']
        record = {'session': sid, 'msg': msg_id, 'port': port, 'wbxml': wbxml, 'bytes': len(body),
                  'final': child(sync_body, 'Final') is not None, 'client_ok': client_ok,
                  'hmac': bool(hmac_header), 'hdr_status': client_hdr, 'user_agent': user_agent,
                  'abort': '1223' in alerts and bool(answers) and all(a == '215' for a in answers),
                  'commands': [[c[0], text(c, 'Cmd') or '', text(c, 'Data') or '', text(c, 'CmdRef') or '',
                                [text(i, 'Source', 'LocURI') or '' for i in c[2] if i[0] == 'Item'],
                                [text(i, 'Data') or '' for i in c[2] if i[0] == 'Item'],
                                [child(i, 'MoreData') is not None for i in c[2] if i[0] == 'Item'],
                                [text(i, 'Meta', 'Size') or '' for i in c[2] if i[0] == 'Item']] for c in commands]}
        self.say('SEEN ' + json.dumps(record))
        if 'generic_alert' in self.script and not s.checked_alert:
            s.checked_alert = True
            found = generic_alerts(commands)
            problems = check_generic_alert(found, self.script['generic_alert'])
            self.say('GENERIC_ALERT ' + json.dumps({'session': sid, 'msg': msg_id, 'alerts': found,
                                                     'ok': not problems, 'problems': problems}))
        package = {}
        if client_ok and not record['final']:
            # A reply continued over messages: the next part is asked for.
            package = {'commands': [['Alert', '1222']]}
        elif client_ok and s.packages:
            package = s.packages.pop(0)
        if package.get('fault'):
            raise Fault(package['fault'], sid, msg_id)
        challenge = not client_ok or package.get('challenge')
        s.msg_id += 1
        s.cmd_id = 0
        kind = self.script.get('client_auth', 'basic')
        hdr_status = 401 if challenge else package.get('status', 212)
        if hdr_status == 212:
            s.authenticated = True
        chal = ''
        if challenge or package.get('next_nonce'):
            fields = {'Format': 'b64', 'Type': AUTH_TYPES[kind]}
            if kind in ('md5', 'hmac'):
                s.client_nonce = b64(secrets.token_bytes(16)).decode()
                self.keep_secret('client nonce the server issued', s.client_nonce)
                fields['NextNonce'] = s.client_nonce
            chal = '<Chal>%s</Chal>' % meta(**fields)
        respuri = ''
        scheme = package.get('respuri')
        if scheme:
            if scheme is True:
                scheme = 'https' if self.tls else 'http'
            respuri = '<RespURI>%s://127.0.0.1:%d/dm</RespURI>' % (scheme, self.port2)
        signed = package.get('server_cred', True)
        limits = {k: str(package[key]) for k, key in (('MaxMsgSize', 'max_msg_size'), ('MaxObjSize', 'max_obj_size'))
                  if key in package}
        out = ['<SyncML xmlns="SYNCML:SYNCML1.2"><SyncHdr><VerDTD>%s</VerDTD><VerProto>DM/1.2</VerProto>'
               % escape(package.get('verdtd', '1.2')),
               '<SessionID>%s</SessionID><MsgID>%d</MsgID>' % (escape(str(package.get('session_id', sid))), s.msg_id),
               '<Target><LocURI>%s</LocURI></Target>' % escape(text(hdr, 'Source', 'LocURI') or ''),
               '<Source><LocURI>%s</LocURI></Source>' % escape(text(hdr, 'Target', 'LocURI') or ''),
               respuri, self.server_cred(s) if signed else '', meta(**limits) if limits else '',
               '</SyncHdr><SyncBody>',
               '<Status><CmdID>%s</CmdID><MsgRef>%s</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>%s<Data>%d</Data>'
               '</Status>' % (s.next_cmd(), escape(msg_id), chal, hdr_status)]
        for c in commands:
            if c[0] == 'Status':
                continue
            out.append('<Status><CmdID>%s</CmdID><MsgRef>%s</MsgRef><CmdRef>%s</CmdRef><Cmd>%s</Cmd>'
                       '<Data>200</Data></Status>' % (s.next_cmd(), escape(msg_id), escape(text(c, 'CmdID') or ''),
                                                      c[0]))
        if not challenge:
            out.extend(self.command(s, c) for c in package.get('commands', []))
        if package.get('final', True):
            out.append('<Final/>')
        out.append('</SyncBody></SyncML>')
        reply = ''.join(out)
        if self.script.get('reply_encoding') == 'xml':
            wbxml = False
        data = self.peer.encode(reply) if wbxml else reply.encode('utf-8')
        headers = [('Content-Type', WBXML_TYPE if wbxml else XML_TYPE)]
        if self.script.get('server_auth') == 'hmac' and signed:
            name, password = self.script.get('server_name', ''), self.script.get('server_password', '')
            # A wrong MAC is the right one of another body.
            signed_body = data + b' ' if package.get('bad_mac') else data
            mac = hmac_mac(name, password, s.server_nonce, signed_body)
            self.keep_secret('server MAC', mac)
            headers.append(('x-syncml-hmac', 'algorithm=MD5, username="%s", mac=%s' % (name, mac)))
        if package.get('hold'):
            self.say('HELD %s' % json.dumps({'session': sid, 'msg': msg_id}))
            self.releases.acquire()
        return data, headers

    def command(self, s, spec):
        name, args = spec[0], spec[1:]
        if name == 'Get':
            items = ''.join('<Item><Target><LocURI>%s</LocURI></Target></Item>' % escape(u) for u in args)
            return '<Get><CmdID>%s</CmdID>%s</Get>' % (s.next_cmd(), items)
        if name in ('Replace', 'Add'):
            # An item [uri, data, format] carries its own Meta Format ("node"
            # for an interior node).
            items = ''.join('<Item>%s<Target><LocURI>%s</LocURI></Target><Data>%s</Data></Item>' %
                            (meta(Format=i[2]) if len(i) > 2 else '', escape(i[0]), escape(i[1])) for i in args)
            return '<%s><CmdID>%s</CmdID>%s%s</%s>' % (name, s.next_cmd(), meta(Format='chr'), items, name)
        if name == 'Delete':
            items = ''.join('<Item><Target><LocURI>%s</LocURI></Target></Item>' % escape(u) for u in args)
            return '<Delete><CmdID>%s</CmdID>%s</Delete>' % (s.next_cmd(), items)
        if name == 'Exec':
            corr = '<Correlator>%s</Correlator>' % escape(args[1]) if len(args) > 1 else ''
            return '<Exec><CmdID>%s</CmdID>%s<Item><Target><LocURI>%s</LocURI></Target></Item></Exec>' % (
                s.next_cmd(), corr, escape(args[0]))
        if name == 'Fill':
            return self.command(s, ['Replace', [args[0], 'x' * int(args[1])]])
        if name in ('Atomic', 'Sequence'):
            cmd_id = s.next_cmd()
            return '<%s><CmdID>%s</CmdID>%s</%s>' % (name, cmd_id, ''.join(self.command(s, a) for a in args), name)
        if name == 'Nest':
            depth, noresp, inner = int(args[0]), args[1], args[2:]
            kinds = ['Atomic' if i % 2 == 0 else 'Sequence' for i in range(depth)]
            head = ''.join('<%s><CmdID>%s</CmdID>%s' % (k, s.next_cmd(), '<NoResp/>' if noresp else '') for k in kinds)
            return head + ''.join(self.command(s, a) for a in inner) + ''.join('</%s>' % k for k in reversed(kinds))
        if name == 'Alert':
            # A user-interaction alert's items follow its code: the options
            # ("MINDT=..&MAXDT=..&DR=..&IT=..&ET=..&MAXLEN=.."), the text, the choices.
            items = ''.join('<Item><Data>%s</Data></Item>' % escape(i) for i in args[1:])
            return '<Alert><CmdID>%s</CmdID><Data>%s</Data>%s</Alert>' % (s.next_cmd(), escape(args[0]), items)
        raise ValueError('unknown command ' + name)


def generic_alerts(commands):
    """The Alert 1226 commands among a message's commands, each as
    {"correlator", "items": [{"source", "type", "format", "data"}]}."""
    out = []
    for c in commands:
        if c[0] != 'Alert' or text(c, 'Data') != '1226':
            continue
        items = [{'source': text(i, 'Source', 'LocURI'), 'type': text(i, 'Meta', 'Type'),
                  'format': text(i, 'Meta', 'Format'), 'data': text(i, 'Data')} for i in c[2] if i[0] == 'Item']
        out.append({'correlator': text(c, 'Correlator'), 'items': items})
    return out


def check_generic_alert(found, expect):
    """What is wrong with the generic alerts of a session's first message:
    exactly one, with the expected correlator and one item whose fields
    are the expected ones."""
    if len(found) != 1:
        return ['%d Alert 1226 in the first message, not 1' % len(found)]
    alert, problems = found[0], []
    if 'correlator' in expect and alert['correlator'] != expect['correlator']:
        problems.append('Correlator %r, not %r' % (alert['correlator'], expect['correlator']))
    if len(alert['items']) != 1:
        return problems + ['%d items, not 1' % len(alert['items'])]
    for field in ('source', 'type', 'format', 'data'):
        if field in expect and alert['items'][0][field] != expect[field]:
            problems.append('%s %r, not %r' % (field, alert['items'][0][field], expect[field]))
    return problems


class Fault(Exception):
    """A package scripted to misbehave: the message that takes it gets no
    proper answer."""

    def __init__(self, kind, session, msg):
        super().__init__(kind)
        self.kind, self.session, self.msg = kind, session, msg


# A stalled answer waits at most this long for the client to give up.
STALL_LIMIT = 600


def misbehave(server, c, fault):
    """Answers a faulted message as its package says: "close" drops the
    connection unanswered, "500" answers 500 Internal Server Error with no
    body, "stall" answers nothing and waits for the client to close the
    connection (printing "GAVEUP" with the seconds it waited)."""
    server.say('FAULT %s' % json.dumps({'fault': fault.kind, 'session': fault.session, 'msg': fault.msg}))
    if fault.kind == '500':
        c.sendall(b'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
    elif fault.kind == 'stall':
        start = time.monotonic()
        c.settimeout(STALL_LIMIT)
        try:
            while c.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
        server.say('GAVEUP %s' % json.dumps({'session': fault.session, 'msg': fault.msg,
                                             'seconds': round(time.monotonic() - start, 1)}))
    elif fault.kind != 'close':
        raise ValueError('unknown fault ' + str(fault.kind))


def parse_hmac(value):
    fields = {}
    for part in (value or '').split(','):
        k, _, v = part.strip().partition('=')
        fields[k.strip().lower()] = v.strip().strip('"')
    return fields


def read_request(c, buf):
    while b'\r\n\r\n' not in buf:
        d = c.recv(65536)
        if not d:
            return None, buf
        buf += d
    head, rest = buf.split(b'\r\n\r\n', 1)
    lines = head.decode('latin-1').split('\r\n')
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(':')
        headers[k.strip().lower()] = v.strip()
    length = int(headers.get('content-length', '0'))
    while len(rest) < length:
        d = c.recv(65536)
        if not d:
            return None, buf
        rest += d
    return (lines[0], headers, rest[:length]), rest[length:]


def serve_connection(server, c, port):
    buf = b''
    while True:
        req, buf = read_request(c, buf)
        if req is None:
            return
        line, headers, body = req
        try:
            data, extra = server.handle(body, headers.get('content-type', ''), headers.get('x-syncml-hmac'), port,
                                        headers.get('user-agent'))
            status = '200 OK'
        except Fault as f:
            misbehave(server, c, f)
            return
        except (ValueError, ET.ParseError, subprocess.CalledProcessError) as e:
            server.say('BAD %s' % json.dumps(str(e)))
            data, extra, status = b'', [], '400 Bad Request'
        closing = headers.get('connection', '').lower() == 'close'
        head = 'HTTP/1.1 %s\r\nContent-Length: %d\r\n' % (status, len(data))
        head += ''.join('%s: %s\r\n' % kv for kv in extra)
        # A client that asked for the close hears that it comes.
        if closing and server.script.get('announce_close', True):
            head += 'Connection: close\r\n'
        c.sendall(head.encode() + b'\r\n' + data)
        if closing:
            return


def listen(server, tls_context):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    s.listen(16)
    port = s.getsockname()[1]

    def accept_loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=run, args=(c,), daemon=True).start()

    def run(c):
        try:
            if tls_context:
                c = tls_context.wrap_socket(c, server_side=True)
            serve_connection(server, c, port)
        except (OSError, ssl.SSLError):
            pass
        finally:
            c.close()

    threading.Thread(target=accept_loop, daemon=True).start()
    return port


def main(argv):
    if len(argv) >= 7 and argv[0] == 'notify':
        rest = argv[7:]
        msg = notification(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]), int(argv[6]),
                           int(rest[0]) if rest else 12, bytes.fromhex(rest[1]) if len(rest) > 1 else b'',
                           int(rest[2]) if len(rest) > 2 else 0)
        sys.stdout.write(msg.hex())
        return 0
    if len(argv) < 2 or argv[0] != 'serve':
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1]) as f:
        script = json.load(f)
    args = argv[2:]
    tls, peer = None, None
    while args:
        if args[0] == '--tls':
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(args[1], args[2])
            tls.load_verify_locations(args[3])
            tls.verify_mode = ssl.CERT_REQUIRED
            args = args[4:]
        elif args[0] == '--wbxml-peer':
            peer = args[1]
            args = args[2:]
        else:
            sys.stderr.write('unknown option %s\n' % args[0])
            return 2
    server = Server(script, Peer(peer), tls is not None)
    port = listen(server, tls)
    server.port2 = listen(server, tls)
    server.say('PORT %d' % port)
    server.say('PORT2 %d' % server.port2)
    for _ in sys.stdin:
        server.releases.release()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

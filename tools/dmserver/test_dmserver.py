#!/usr/bin/env python3
"""The test DM server driven by a small client written here: its checks of
Basic, MD5 and HMAC credentials, its challenges, per-session packages,
RespURI, the scripted failures of a reply, what SEEN tells of a message,
TLS with a client certificate, WBXML through the peer (when DM_WBXML_PEER
names it) and the signed notification."""
import base64
import hashlib
import http.client
import json
import os
import re
import select
import ssl
import subprocess
import sys
import shutil
import socket
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, 'dmserver.py')


def md5(b):
    return hashlib.md5(b).digest()


def b64(b):
    return base64.b64encode(b)


def md5cred(name, pw, nonce_b64):
    return b64(md5(b64(md5(('%s:%s' % (name, pw)).encode())) + b':' + base64.b64decode(nonce_b64))).decode()


def mac(name, pw, nonce_b64, body):
    inner = b64(md5(('%s:%s' % (name, pw)).encode())) + b':' + base64.b64decode(nonce_b64) + b':' + b64(md5(body))
    return b64(md5(inner)).decode()


SCRIPT = {
    'server_id': 'dmsrv', 'server_name': 'srvname', 'server_password': 'srvpw', 'server_nonce': 'c3J2bm9uY2U=',
    'client_name': 'cli', 'client_password': 'clipw', 'client_nonce': 'Y2xpbm9uY2U=',
    'packages': [
        {'commands': [['Get', './DevInfo/DevId'], ['Atomic', ['Replace', ['./x', 'v']]], ['Alert', '1101']],
         'respuri': True},
        {'status': 212},
    ],
}


class Running:
    def __init__(self, script, extra=()):
        fd, self.script = tempfile.mkstemp(suffix='.json')
        with os.fdopen(fd, 'w') as f:
            json.dump(script, f)
        self.p = subprocess.Popen([sys.executable, SERVER, 'serve', self.script] + list(extra),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines, self.partial = [], b''
        self.port = int(self.wait('PORT ').split()[1])
        self.port2 = int(self.wait('PORT2 ').split()[1])

    def wait(self, prefix, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            for line in self.lines:
                if line.startswith(prefix):
                    self.lines.remove(line)
                    return line
            r, _, _ = select.select([self.p.stdout], [], [], 0.1)
            if r:
                data = os.read(self.p.stdout.fileno(), 65536)
                if not data:
                    break
                *done, self.partial = (self.partial + data).split(b'\n')
                self.lines.extend(line.decode() for line in done)
        raise AssertionError('no %r from the server' % prefix)

    def seen(self):
        return json.loads(self.wait('SEEN ')[5:])

    def close(self):
        self.p.stdin.close()
        self.p.wait(5)
        self.p.stdout.close()
        os.unlink(self.script)


def package(session, msg, cred=None, statuses='', body=''):
    cred_xml = ''
    if cred:
        kind, data = cred
        cred_xml = ('<Cred><Meta><Format xmlns="syncml:metinf">b64</Format><Type xmlns="syncml:metinf">%s'
                    '</Type></Meta><Data>%s</Data></Cred>' % (kind, data))
    return ('<SyncML xmlns="SYNCML:SYNCML1.2"><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto>'
            '<SessionID>%s</SessionID><MsgID>%d</MsgID><Target><LocURI>http://srv/</LocURI></Target>'
            '<Source><LocURI>IMEI:1</LocURI></Source>%s</SyncHdr><SyncBody>%s'
            '<Alert><CmdID>1</CmdID><Data>1201</Data></Alert>%s<Final/></SyncBody></SyncML>'
            % (session, msg, cred_xml, statuses, body)).encode()


def post(port, data, headers=None, tls=None, ctype='application/vnd.syncml.dm+xml'):
    h = {'Content-Type': ctype}
    h.update(headers or {})
    if tls:
        c = http.client.HTTPSConnection('127.0.0.1', port, context=tls, timeout=30)
    else:
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    c.request('POST', '/dm', data, h)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r, body


def hdr_status(reply):
    m = re.search(r'<Status><CmdID>\d+</CmdID><MsgRef>\d+</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>(.*?)</Status>',
                  reply)
    return m.group(1)


class DmServer(unittest.TestCase):
    def run_script(self, **changes):
        script = dict(SCRIPT)
        script.update(changes)
        s = Running(script)
        self.addCleanup(s.close)
        return s

    def test_basic_session_gets_its_packages_and_checks_both_sides(self):
        s = self.run_script(client_auth='basic', server_auth='basic')
        basic = b64(b'cli:clipw').decode()
        r, body = post(s.port, package('1A', 1, ('syncml:auth-basic', basic)))
        reply = body.decode()
        self.assertEqual(200, r.status)
        self.assertTrue(s.seen()['client_ok'])
        self.assertIn('<Data>212</Data>', hdr_status(reply))
        self.assertIn('<Data>%s</Data>' % b64(b'srvname:srvpw').decode(), reply)
        self.assertIn('<Get><CmdID>', reply)
        self.assertIn('<Atomic><CmdID>', reply)
        self.assertIn('<Alert><CmdID>6</CmdID><Data>1101</Data></Alert>', reply)
        self.assertIn('<RespURI>http://127.0.0.1:%d/dm</RespURI>' % s.port2, reply)
        # The next package, on the second listener, is the same session's.
        r, body = post(s.port2, package('1A', 2, ('syncml:auth-basic', basic)))
        seen = s.seen()
        self.assertEqual(s.port2, seen['port'])
        self.assertNotIn('<Get>', body.decode())
        # Another session starts from the first package; a wrong password is
        # challenged and takes no package.
        r, body = post(s.port, package('2B', 1, ('syncml:auth-basic', b64(b'cli:nope').decode())))
        self.assertFalse(s.seen()['client_ok'])
        self.assertIn('<Data>401</Data>', hdr_status(body.decode()))
        self.assertNotIn('<Get>', body.decode())
        r, body = post(s.port, package('2B', 2, ('syncml:auth-basic', basic)))
        self.assertIn('<Get>', body.decode())

    def test_a_client_accepted_with_212_sends_no_more_credentials(self):
        s = self.run_script(client_auth='basic', server_auth='basic', packages=[{}, {}])
        basic = b64(b'cli:clipw').decode()
        # Before the acceptance a message without credentials is challenged.
        r, body = post(s.port, package('7', 1))
        self.assertFalse(s.seen()['client_ok'])
        self.assertIn('<Data>401</Data>', hdr_status(body.decode()))
        r, body = post(s.port, package('7', 2, ('syncml:auth-basic', basic)))
        self.assertTrue(s.seen()['client_ok'])
        self.assertIn('<Data>212</Data>', hdr_status(body.decode()))
        r, body = post(s.port, package('7', 3))
        self.assertTrue(s.seen()['client_ok'])
        # Credentials that are sent are still checked.
        r, body = post(s.port, package('7', 4, ('syncml:auth-basic', b64(b'cli:nope').decode())))
        self.assertFalse(s.seen()['client_ok'])

    def test_a_request_asking_for_the_close_hears_it_in_the_reply(self):
        s = self.run_script(client_auth='basic', server_auth='basic')
        r, _ = post(s.port, package('8', 1), headers={'Connection': 'close'})
        self.assertEqual('close', r.getheader('Connection'))
        s.seen()
        r, _ = post(s.port, package('8', 2))
        self.assertIsNone(r.getheader('Connection'))
        q = self.run_script(client_auth='basic', server_auth='basic', announce_close=False)
        r, _ = post(q.port, package('9', 1), headers={'Connection': 'close'})
        self.assertIsNone(r.getheader('Connection'))

    def test_md5_challenge_and_nonces(self):
        s = self.run_script(client_auth='md5', server_auth='md5')
        r, body = post(s.port, package('1', 1, ('syncml:auth-md5', md5cred('cli', 'clipw', 'd3Jvbmc='))))
        st = hdr_status(body.decode())
        self.assertIn('<Data>401</Data>', st)
        self.assertIn('syncml:auth-md5', st)
        nonce = re.search(r'<NextNonce xmlns="syncml:metinf">([^<]+)</NextNonce>', st).group(1)
        self.assertEqual(16, len(base64.b64decode(nonce)))
        # The client's Status for the server's SyncHdr hands it a new nonce,
        # which the server's next credential uses.
        server_nonce = b64(b'fresh server nonce').decode()
        statuses = ('<Status><CmdID>2</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Chal><Meta>'
                    '<Format xmlns="syncml:metinf">b64</Format><Type xmlns="syncml:metinf">syncml:auth-md5</Type>'
                    '<NextNonce xmlns="syncml:metinf">%s</NextNonce></Meta></Chal><Data>401</Data></Status>'
                    % server_nonce)
        r, body = post(s.port, package('1', 2, ('syncml:auth-md5', md5cred('cli', 'clipw', nonce)), statuses))
        self.assertFalse(s.seen()['client_ok'])
        self.assertTrue(s.seen()['client_ok'])
        reply = body.decode()
        self.assertIn('<Data>212</Data>', hdr_status(reply))
        self.assertIn('<Data>%s</Data>' % md5cred('srvname', 'srvpw', server_nonce), reply)

    def test_hmac_both_ways(self):
        s = self.run_script(client_auth='hmac', server_auth='hmac')
        data = package('9', 1)
        header = 'algorithm=MD5, username="cli", mac=%s' % mac('cli', 'clipw', 'Y2xpbm9uY2U=', data)
        r, body = post(s.port, data, {'x-syncml-hmac': header})
        self.assertTrue(s.seen()['client_ok'])
        server = dict(p.strip().split('=', 1) for p in r.getheader('x-syncml-hmac').split(','))
        self.assertEqual('"srvname"', server['username'])
        self.assertEqual(mac('srvname', 'srvpw', 'c3J2bm9uY2U=', body), server['mac'])
        # A MAC over another body is refused.
        r, body = post(s.port, package('9', 2), {'x-syncml-hmac': header})
        self.assertFalse(s.seen()['client_ok'])
        self.assertIn('syncml:auth-MAC', hdr_status(body.decode()))

    def test_secrets_file_holds_what_either_side_sent(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        path = os.path.join(d, 'secrets.txt')
        for auth in ('md5', 'hmac'):
            s = self.run_script(client_auth=auth, server_auth=auth, secrets_file=path)
            sent = '' if auth == 'hmac' else md5cred('cli', 'clipw', 'd3Jvbmc=')
            data = package('1', 1, None if auth == 'hmac' else ('syncml:auth-md5', sent))
            header = {'x-syncml-hmac': 'algorithm=MD5, username="cli", mac=bWFj'} if auth == 'hmac' else {}
            r, body = post(s.port, data, header)
            nonce = re.search(r'<NextNonce xmlns="syncml:metinf">([^<]+)</NextNonce>', body.decode()).group(1)
            with open(path) as f:
                kept = [line.rstrip('\n').split('\t') for line in f]
            os.unlink(path)
            self.assertIn(['client nonce the server issued', nonce], kept)
            if auth == 'md5':
                self.assertIn(['client credential', sent], kept)
                self.assertIn(['server credential', md5cred('srvname', 'srvpw', 'c3J2bm9uY2U=')], kept)
            else:
                self.assertIn(['client MAC', 'bWFj'], kept)
                self.assertIn(['server MAC', r.getheader('x-syncml-hmac').split('mac=')[1]], kept)

    def test_scripted_failures_of_one_reply(self):
        basic = ('syncml:auth-basic', b64(b'cli:clipw').decode())
        server_cred = '<Data>%s</Data>' % b64(b'srvname:srvpw').decode()
        # package, what the reply holds, what it does not
        cases = [
            ({'status': 417}, ['<Data>417</Data>', server_cred, '<Final/>'], []),
            ({'status': 500, 'commands': [['Get', './a']]}, ['<Data>500</Data>', '<Get>'], []),
            ({'verdtd': '1.1'}, ['<VerDTD>1.1</VerDTD>', '<Data>212</Data>'], ['<VerDTD>1.2</VerDTD>']),
            ({'server_cred': False, 'commands': [['Get', './a']]}, ['<Data>212</Data>', '<Get>'], ['<Cred>']),
            ({'respuri': 'https'}, ['<RespURI>https://127.0.0.1:%(port2)d/dm</RespURI>'], []),
            ({'respuri': 'http'}, ['<RespURI>http://127.0.0.1:%(port2)d/dm</RespURI>'], []),
        ]
        for pkg, present, absent in cases:
            with self.subTest(pkg=pkg):
                s = self.run_script(client_auth='basic', server_auth='basic', packages=[pkg])
                r, body = post(s.port, package('1', 1, basic))
                reply = body.decode()
                self.assertTrue(s.seen()['client_ok'])
                for part in present:
                    self.assertIn(part % {'port2': s.port2}, reply)
                for part in absent:
                    self.assertNotIn(part, reply)

    def test_faulted_package_gets_no_proper_answer_and_the_next_one_does(self):
        # Each fault in a session of its own packages; the session's next message is answered.
        basic = ('syncml:auth-basic', b64(b'cli:clipw').decode())
        for fault in ('close', '500', 'stall'):
            with self.subTest(fault=fault):
                s = self.run_script(client_auth='basic', server_auth='basic', packages=[],
                                    session_packages={'1': [{'fault': fault}, {'commands': [['Get', './a']]}]})
                c = socket.create_connection(('127.0.0.1', s.port), timeout=10)
                data = package('1', 1, basic)
                c.sendall(b'POST /dm HTTP/1.1\r\nContent-Type: application/vnd.syncml.dm+xml\r\n'
                          b'Content-Length: %d\r\n\r\n' % len(data) + data)
                self.assertTrue(s.seen()['client_ok'])
                self.assertEqual({'fault': fault, 'session': '1', 'msg': '1'}, json.loads(s.wait('FAULT ')[6:]))
                if fault == 'stall':
                    # Nothing comes until the client gives up.
                    c.settimeout(0.5)
                    self.assertRaises(socket.timeout, c.recv, 1)
                    c.close()
                    self.assertGreaterEqual(json.loads(s.wait('GAVEUP ')[7:])['seconds'], 0.5)
                else:
                    c.settimeout(10)
                    got = b''
                    while True:
                        d = c.recv(65536)
                        if not d:
                            break
                        got += d
                    c.close()
                    self.assertEqual(b'' if fault == 'close' else
                                     b'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n'
                                     b'Connection: close\r\n\r\n', got)
                r, body = post(s.port, package('1', 2, basic))
                self.assertEqual(200, r.status)
                self.assertIn('<Get>', body.decode())
                # Another session takes the script's common packages.
                r, body = post(s.port, package('2', 1, basic))
                self.assertEqual(200, r.status)
                self.assertNotIn('<Get>', body.decode())

    def test_hmac_reply_unsigned_or_wrongly_signed(self):
        s = self.run_script(client_auth='hmac', server_auth='hmac',
                            packages=[{'server_cred': False}, {'bad_mac': True}, {}])
        nonce = 'Y2xpbm9uY2U='
        replies = []
        for msg in (1, 2, 3):
            data = package('H', msg)
            r, body = post(s.port, data, {'x-syncml-hmac': 'algorithm=MD5, username="cli", mac=%s' %
                                          mac('cli', 'clipw', nonce, data)})
            self.assertTrue(s.seen()['client_ok'])
            replies.append((r.getheader('x-syncml-hmac'), body))
        self.assertIsNone(replies[0][0])
        for header, body in replies[1:]:
            self.assertIn('username="srvname"', header)
        good = lambda header, body: ('mac=%s' % mac('srvname', 'srvpw', 'c3J2bm9uY2U=', body)) in header
        self.assertFalse(good(*replies[1]))
        self.assertTrue(good(*replies[2]))

    def test_md5_challenge_that_keeps_failing(self):
        s = self.run_script(client_auth='md5', server_auth='md5', packages=[{'challenge': True}] * 3)
        nonce, nonces = 'Y2xpbm9uY2U=', set()
        for msg in (1, 2, 3):
            r, body = post(s.port, package('M', msg, ('syncml:auth-md5', md5cred('cli', 'clipw', nonce))))
            # Each resend with the latest nonce is good and still challenged.
            self.assertTrue(s.seen()['client_ok'])
            st = hdr_status(body.decode())
            self.assertIn('<Data>401</Data>', st)
            nonce = re.search(r'<NextNonce xmlns="syncml:metinf">([^<]+)</NextNonce>', st).group(1)
            nonces.add(nonce)
        self.assertEqual(3, len(nonces))

    def test_seen_tells_the_abort_message(self):
        s = self.run_script(client_auth='basic', server_auth='basic', packages=[{}] * 3)
        basic = ('syncml:auth-basic', b64(b'cli:clipw').decode())

        def status(cmd_ref, cmd, code):
            return ('<Status><CmdID>9</CmdID><MsgRef>1</MsgRef><CmdRef>%s</CmdRef><Cmd>%s</Cmd><Data>%s</Data>'
                    '</Status>' % (cmd_ref, cmd, code))

        hdr = status(0, 'SyncHdr', 212)
        # the client's statuses and alert, whether SEEN calls it an abort
        cases = [
            (hdr + status(2, 'Get', 215) + status(3, 'Replace', 215), '1223', True),
            (hdr + status(2, 'Get', 215) + status(3, 'Replace', 200), '1223', False),
            (hdr + status(2, 'Get', 215), '1201', False),
            (hdr, '1223', False),
        ]
        for msg, (statuses, alert, abort) in enumerate(cases, 1):
            with self.subTest(msg=msg):
                data = package('A', msg, basic, statuses).replace(b'<Data>1201</Data>', b'<Data>%s</Data>' %
                                                                  alert.encode())
                post(s.port, data)
                seen = s.seen()
                self.assertEqual('212', seen['hdr_status'])
                self.assertEqual(abort, seen['abort'])

    def test_held_reply_waits_for_a_line(self):
        s = self.run_script(client_auth='basic', server_auth='basic', packages=[{'hold': True}])
        replies = []
        t = threading.Thread(target=lambda: replies.append(
            post(s.port, package('D', 1, ('syncml:auth-basic', b64(b'cli:clipw').decode())))))
        t.start()
        self.assertEqual({'session': 'D', 'msg': '1'}, json.loads(s.wait('HELD ')[5:]))
        t.join(0.3)
        self.assertTrue(t.is_alive())
        s.p.stdin.write(b'\n')
        s.p.stdin.flush()
        t.join(10)
        self.assertEqual(200, replies[0][0].status)

    def test_tls_asks_for_a_client_certificate(self):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, True)
        q = lambda *a: subprocess.run(a, check=True, capture_output=True, cwd=d)
        q('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=ca',
          '-keyout', 'ca.key', '-out', 'ca.pem')
        for leaf in ('srv', 'cli'):
            q('openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=' + leaf, '-keyout', leaf + '.key',
              '-out', leaf + '.csr')
            with open(os.path.join(d, leaf + '.ext'), 'w') as f:
                f.write('subjectAltName=IP:127.0.0.1\n')
            q('openssl', 'x509', '-req', '-days', '2', '-in', leaf + '.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
              '-CAcreateserial', '-extfile', leaf + '.ext', '-out', leaf + '.pem')
        script = dict(SCRIPT, client_auth='basic', server_auth='basic', packages=[{'respuri': True},
                                                                                {'respuri': 'http'}])
        s = Running(script, ['--tls', os.path.join(d, 'srv.pem'), os.path.join(d, 'srv.key'),
                             os.path.join(d, 'ca.pem')])
        self.addCleanup(s.close)
        ctx = ssl.create_default_context(cafile=os.path.join(d, 'ca.pem'))
        with self.assertRaises((ssl.SSLError, ConnectionError, http.client.HTTPException, OSError)):
            post(s.port, package('1', 1, ('syncml:auth-basic', b64(b'cli:clipw').decode())), tls=ctx)
        ctx.load_cert_chain(os.path.join(d, 'cli.pem'), os.path.join(d, 'cli.key'))
        r, body = post(s.port, package('1', 1, ('syncml:auth-basic', b64(b'cli:clipw').decode())), tls=ctx)
        self.assertIn('<RespURI>https://127.0.0.1:%d/dm</RespURI>' % s.port2, body.decode())
        # A scripted RespURI may also leave TLS.
        r, body = post(s.port2, package('1', 2, ('syncml:auth-basic', b64(b'cli:clipw').decode())), tls=ctx)
        self.assertIn('<RespURI>http://127.0.0.1:%d/dm</RespURI>' % s.port2, body.decode())

    @unittest.skipUnless(os.environ.get('DM_WBXML_PEER'), 'no WBXML peer')
    def test_wbxml_through_the_peer(self):
        peer = os.environ['DM_WBXML_PEER']
        s = Running(dict(SCRIPT, client_auth='basic', server_auth='basic'), ['--wbxml-peer', peer])
        self.addCleanup(s.close)
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, 'in.xml'), os.path.join(d, 'out.wbxml')
            with open(src, 'wb') as f:
                f.write(package('W', 1, ('syncml:auth-basic', b64(b'cli:clipw').decode())))
            subprocess.run(peer.split() + ['encode', 'dm', src, dst], check=True, capture_output=True)
            with open(dst, 'rb') as f:
                wbxml = f.read()
        r, body = post(s.port, wbxml, ctype='application/vnd.syncml.dm+wbxml')
        seen = s.seen()
        self.assertTrue(seen['wbxml'] and seen['client_ok'])
        self.assertEqual('application/vnd.syncml.dm+wbxml', r.getheader('Content-Type'))
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, 'reply.wbxml'), os.path.join(d, 'events.txt')
            with open(src, 'wb') as f:
                f.write(body)
            subprocess.run(peer.split() + ['events', 'dm', src, dst], check=True, capture_output=True)
            with open(dst) as f:
                events = f.read().splitlines()
        self.assertEqual('S SyncML', events[0])
        self.assertIn('T 212', events)
        self.assertIn('S Get', events)

    def test_generic_alert_of_the_first_message_is_checked(self):
        basic = ('syncml:auth-basic', b64(b'cli:clipw').decode())
        want = {'correlator': 'c-1', 'source': './FwUpdate/p/DownloadAndUpdate',
                'type': 'org.openmobilealliance.dm.firmwareupdate.downloadandupdate', 'format': 'chr', 'data': '200'}

        def alert(correlator='c-1', data='200', items=1):
            item = ('<Item><Source><LocURI>./FwUpdate/p/DownloadAndUpdate</LocURI></Source><Meta>'
                    '<Type xmlns="syncml:metinf">org.openmobilealliance.dm.firmwareupdate.downloadandupdate</Type>'
                    '<Format xmlns="syncml:metinf">chr</Format></Meta><Data>%s</Data></Item>' % data)
            corr = '<Correlator>%s</Correlator>' % correlator if correlator else ''
            return '<Alert><CmdID>2</CmdID><Data>1226</Data>%s%s</Alert>' % (corr, item * items)

        s = self.run_script(client_auth='basic', server_auth='basic', generic_alert=want,
                            shared_packages=True, packages=[{'commands': [['Get', './a']]}, {}])
        cases = [
            ('S1', alert(), True, []),
            ('S2', alert(data='410'), False, ["data '410', not '200'"]),
            ('S3', alert(correlator=''), False, ["Correlator None, not 'c-1'"]),
            ('S4', alert(items=2), False, ['2 items, not 1']),
            ('S5', '', False, ['0 Alert 1226 in the first message, not 1']),
            ('S6', alert() + alert(), False, ['2 Alert 1226 in the first message, not 1']),
        ]
        for sid, body, ok, problems in cases:
            post(s.port, package(sid, 1, basic, body=body))
            s.seen()
            line = json.loads(s.wait('GENERIC_ALERT ')[len('GENERIC_ALERT '):])
            self.assertEqual((sid, ok, problems), (line['session'], line['ok'], line['problems']))
        # Only the first message of a session is checked.
        post(s.port, package('S1', 2, basic))
        s.seen()
        self.assertRaises(AssertionError, s.wait, 'GENERIC_ALERT ', 0.5)

    def test_shared_packages_go_to_the_sessions_in_turn(self):
        basic = ('syncml:auth-basic', b64(b'cli:clipw').decode())
        s = self.run_script(client_auth='basic', server_auth='basic', shared_packages=True,
                            packages=[{'commands': [['Get', './first']]}, {'commands': [['Get', './second']]}])
        _, one = post(s.port, package('T1', 1, basic))
        _, two = post(s.port, package('T2', 1, basic))
        _, three = post(s.port, package('T3', 1, basic))
        self.assertIn('./first', one.decode())
        self.assertIn('./second', two.decode())
        self.assertNotIn('<Get>', three.decode())

    def test_signed_notification(self):
        out = subprocess.run([sys.executable, SERVER, 'notify', 'dmsrv', 'pw', 'bm9uY2U=', '48879', '3', '1'],
                             check=True, capture_output=True, text=True).stdout
        n = bytes.fromhex(out)
        self.assertEqual(bytes([0x03, 0x38, 0, 0, 0, 0xBE, 0xEF, 5]) + b'dmsrv', n[16:])
        inner = b64(md5(b'dmsrv:pw')) + b':nonce:' + b64(md5(n[16:]))
        self.assertEqual(md5(inner), n[:16])


if __name__ == '__main__':
    unittest.main()

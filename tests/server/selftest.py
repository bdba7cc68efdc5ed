#!/usr/bin/python3
"""Self-test of the stand-in server: its ciphers against the openssl command
line, then its HTTP, WebSocket and control plumbing in-process."""

import base64
import datetime
import hashlib
import http.client
import io
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wirecrypto as wc  # noqa: E402
from httpside import KST, LOGIN_SALT  # noqa: E402
from standin_server import StandIn  # noqa: E402
from store import login_key  # noqa: E402

KEY = 'Ab3-_xYz01234567'
# The bound of a control call, as the C++ fixture gives it (tests/support/StandInServer.cpp).
CONTROL_TIMEOUT_S = 30


def openssl(args, data):
    return subprocess.run(['openssl'] + args, input=data, capture_output=True, check=True).stdout


class CryptoAgainstOpenSSL(unittest.TestCase):
    def test_container_opens_with_openssl(self):
        for n in (0, 1, 15, 16, 17, 100):
            plain = os.urandom(n)
            box = wc.seal(plain, KEY)
            self.assertEqual(len(box), 16 + (n // 16 + 1) * 16)
            out = openssl(['enc', '-d', '-aes-128-cbc', '-K', KEY.encode().hex(), '-iv', box[:16].hex()],
                          box[16:])
            self.assertEqual(out, plain, n)

    def test_openssl_output_opens_here(self):
        for n in (0, 5, 16, 33):
            plain, iv = os.urandom(n), os.urandom(16)
            body = openssl(['enc', '-e', '-aes-128-cbc', '-K', KEY.encode().hex(), '-iv', iv.hex()], plain)
            self.assertEqual(wc.unseal(iv + body, KEY), plain)

    def test_container_forms(self):
        self.assertEqual(len(wc.seal(b'', KEY)), 32)
        self.assertEqual(len(wc.seal_text('x' * 16, KEY)), 64)
        self.assertEqual(wc.seal_text('', KEY), '')
        self.assertNotEqual(wc.seal(b'same', KEY), wc.seal(b'same', KEY))
        for bad in (b'\0' * 16, b'\0' * 40):
            with self.assertRaises(wc.WireError):
                wc.unseal(bad, KEY)
        with self.assertRaises(wc.WireError):
            wc.seal(b'', KEY[:15])

    def test_file_cipher_matches_openssl_ecb(self):
        for n in (0, 15, 16, 33, 1000):
            plain = os.urandom(n)
            whole = n - n % 16
            ecb = openssl(['enc', '-e', '-aes-128-ecb', '-nopad', '-K', KEY.encode().hex()], plain[:whole])
            tail = bytes(b ^ 0x5A for b in plain[whole:])
            self.assertEqual(wc.file_transform(plain, KEY, 0x5A, decrypt=False), ecb + tail)
            # fed in uneven pieces, decryption gives the file back
            c = wc.FileCipher(KEY, 0x5A, decrypt=True)
            enc, out = ecb + tail, b''
            for i in range(0, len(enc), 7):
                out += c.feed(enc[i:i + 7])
            self.assertEqual(out + c.finish(), plain)

    def test_digests(self):
        text = 'userid@example.comSome code'
        sha = openssl(['dgst', '-sha256', '-binary'], text.encode())
        self.assertEqual(wc.sha256_b64url(text), base64.urlsafe_b64encode(sha).decode())
        self.assertEqual(len(wc.sha256_b64url(text)), 44)
        self.assertEqual(wc.derive_key(text), wc.sha256_b64url(text)[:16])
        md5 = openssl(['dgst', '-md5', '-r'], text.encode()).split()[0].decode()
        self.assertEqual(wc.md5_hex(text), md5)

    def test_base64url_vectors(self):
        for plain, coded in ((b'', ''), (b'f', 'Zg=='), (b'fo', 'Zm8='), (b'foo', 'Zm9v'),
                             (b'foob', 'Zm9vYg=='), (b'fooba', 'Zm9vYmE='), (b'foobar', 'Zm9vYmFy'),
                             (b'\xfb\xff', '-_8=')):
            self.assertEqual(wc.b64url_encode(plain), coded)
            self.assertEqual(wc.b64url_decode(coded), plain)


def authenticator(s, when=None):
    when = when or datetime.datetime.now(KST)
    return wc.seal_text('%s,%s,%s,%s' % (s['talkid'], s['stid'], s['ticket'], when.strftime('%Y-%m-%d %H:%M:%S')),
                        s['sesskey'])


def rest_headers(s, **extra):
    h = {'Encryption': '1', 'TalkID': s['talkid'], 'STID': s['stid'], 'Authenticator': authenticator(s),
         'DevType': '5', 'ProgVer': '2.0.0', 'ProtocolVer': '2',
         'Content-Type': 'application/x-www-form-urlencoded'}
    h.update(extra)
    return h


class WatchedSocket:
    """An accepted socket that calls `look(data)` as each piece of a reply is
    handed to the system, before the client can see it."""

    def __init__(self, sock, look):
        self._sock, self._look = sock, look

    def sendall(self, data, *args):
        self._look(bytes(data))
        return self._sock.sendall(data, *args)

    def __getattr__(self, name):
        return getattr(self._sock, name)


def watch_replies(server, look):
    accept = server.get_request

    def get_request():
        sock, address = accept()
        return WatchedSocket(sock, look), address
    server.get_request = get_request


class ServerFlows(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.server = StandIn(self.tmp.name)
        self.server.start()
        self.ports = self.server.ports()
        self.ctl('/domain/add', {'domain': 'example.com'})
        self.ctl('/user/add', {'userid': 'kim@example.com', 'talkid': '1001', 'password': 'pw1',
                               'authcode': '482913'})
        self.ctl('/user/add', {'userid': 'lee@example.com', 'talkid': '1002', 'password': 'pw2'})

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def http(self, method, path, body=b'', headers=None, port=None, timeout=10):
        c = http.client.HTTPConnection('127.0.0.1', port or self.ports['http'], timeout=timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read(), dict(r.getheaders())
        finally:
            c.close()

    def ctl(self, path, body=None):
        # A control call may seed a whole company: seconds on a quiet machine, several times that on a busy one.
        status, data, _ = self.http('POST', path, json.dumps(body or {}).encode(), port=self.ports['control'],
                                    timeout=CONTROL_TIMEOUT_S)
        reply = json.loads(data)
        self.assertEqual(status, 200, reply)
        return reply

    def rest(self, s, path, obj, **headers):
        status, data, _ = self.http('POST', path, wc.seal(wc.json_bytes(obj), s['sesskey']),
                                    rest_headers(s, **headers))
        return status, (json.loads(wc.unseal(data, s['sesskey'])) if status == 200 and data else None)

    def begin_login(self, userid, legacy=0):
        """Gateway redirect and authstep 0; returns (path, sessid)."""
        status, data, _ = self.http('POST', '/talkgw/preregi', wc.json_bytes({'userid': userid, 'ver': 2}))
        pre = json.loads(data)
        self.assertEqual((status, pre['result'], pre['legacy']), (200, 0, legacy))
        path = pre['redirecturl'].split(str(self.ports['http']), 1)[1]
        authtype, param = {0: ('email', userid), 1: ('login', '-'), 2: ('legacy', '-')}[legacy]
        step0 = {'devicetype': 5, 'authstep': 0, 'userid': userid, 'authtype': authtype, 'param': param,
                 'hashuuid': 'A' * 40, 'ver': 2}
        return path, json.loads(self.http('POST', path, wc.json_bytes(step0))[1])['sessid']

    def finish_login(self, path, sessid, userid, code, password, legacy=0):
        """Authstep 1; returns (result, session)."""
        inner = {'userid': userid, 'sessid': sessid, 'uuid': 'B' * 40, 'pwd': password,
                 'devinfo': {'model': 'Linux', 'macaddr': 'user'}}
        outer = {'devicetype': 5, 'authstep': 1, 'userid': userid, 'legacy': legacy}
        if legacy == 1:
            randkey = 'r' * 16
            secret = wc.md5_hex(sessid + LOGIN_SALT + randkey)
            outer['randkey'] = randkey
        elif legacy == 2:
            del inner['pwd']
            secret = wc.md5_hex(sessid + wc.md5_hex(password))
            outer['hashsessid'] = secret
        else:
            secret = code
        key = login_key(userid, secret)
        outer.update({'pubdev': 0, 'sessid': sessid, 'close': 0,
                      'body': wc.seal_text(wc.json_bytes(inner).decode(), key), 'ver': 2})
        reply = json.loads(self.http('POST', path, wc.json_bytes(outer))[1])
        if reply['result'] != 0:
            return reply['result'], None
        s = json.loads(wc.unseal_text(reply['body'], key))
        return 0, {'talkid': s['talkid'], 'stid': s['stid'], 'sesskey': s['sesskey'], 'ticket': s['svcticket'],
                   'userid': s['userid'], 'priboxno': s['priboxno']}

    def login(self, userid, code, password, legacy=0):
        return self.finish_login(*self.begin_login(userid, legacy), userid, code, password, legacy)

    def test_login_modes_give_working_sessions(self):
        self.ctl('/user/add', {'userid': 'pc@example.com', 'talkid': '1003', 'password': 'p3', 'legacy': 1})
        self.ctl('/user/add', {'userid': 'all@example.com', 'talkid': '1004', 'password': 'p4', 'legacy': 2})
        for userid, code, pw, legacy in (('kim@example.com', '482913', 'pw1', 0), ('pc@example.com', '', 'p3', 1),
                                         ('all@example.com', '', 'p4', 2)):
            result, s = self.login(userid, code, pw, legacy)
            self.assertEqual(result, 0, userid)
            self.assertEqual(self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 2})[1]['result'], 0)

    def test_new_device_starts_at_the_table_end_unless_history_is_on(self):
        for i in range(3):
            self.ctl('/msg/inject', {'msg': {'mcmd': 'imsg', 'id': 'h%d' % i, 'from': '1002#lee@example.com',
                                             'to': '1001#kim@example.com', 'scmd': 'wr', 'body': str(i)}})
        self.assertEqual(self.login('kim@example.com', '482913', 'pw1')[1]['priboxno'], 3)
        self.ctl('/config/set', {'newDeviceHistory': True})
        self.assertEqual(self.login('kim@example.com', '482913', 'pw1')[1]['priboxno'], 0)

    def test_login_code_failures(self):
        attempt = self.begin_login('kim@example.com')
        results = [self.finish_login(*attempt, 'kim@example.com', '000000', 'pw1')[0] for _ in range(3)]
        self.assertEqual(results, [8, 8, 13])
        self.assertEqual(self.finish_login(*attempt, 'kim@example.com', '482913', 'pw1')[0], 13)
        self.assertEqual(self.login('kim@example.com', '482913', 'pw2')[0], 8)  # wrong password
        self.ctl('/config/set', {'codeTtlSec': 0})
        self.assertEqual(self.login('kim@example.com', '482913', 'pw1')[0], 12)

    def test_rest_checks_headers_and_version(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        stale = datetime.datetime.now(KST) - datetime.timedelta(minutes=10)
        self.assertEqual(self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 2},
                                   Authenticator=authenticator(s, stale))[0], 401)
        other = dict(s, ticket='wrong')
        self.assertEqual(self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 2},
                                   Authenticator=authenticator(other))[0], 401)
        h = rest_headers(s)
        del h['ProgVer']
        self.assertEqual(self.http('POST', '/talkex/requpauth', wc.seal(b'{"ver":2}', s['sesskey']), h)[0], 400)
        c = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=10)
        c.putrequest('POST', '/talkex/requpauth')
        for k, v in list(rest_headers(s).items()) + [('DevType', '5')]:
            c.putheader(k, v)
        body = wc.seal(b'{"ver":2}', s['sesskey'])
        c.putheader('Content-Length', str(len(body)))
        c.endheaders(body)
        self.assertEqual(c.getresponse().status, 400)
        c.close()
        self.assertEqual(self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 1}), (200, {'result': 99}))
        log = self.ctl('/log/get', {'path': '/talkex/requpauth'})['entries']
        self.assertEqual([e['status'] for e in log], [401, 401, 400, 400, 200])
        self.assertEqual([log[2]['headerErrors'], log[3]['headerErrors']], [['ProgVer'], ['duplicate DevType']])

    def test_the_log_and_the_connections_hold_a_reply_before_it_leaves(self):
        """A client that reads the log as soon as it has its answer finds the
        answer's status there; one that is told it is connected can be pushed to."""
        store = self.server.store
        early = []

        def look(data):
            with store.lock:
                early.extend('%s without a status' % e['path'] for e in store.log if 'status' not in e)
                if data.startswith(b'HTTP/1.1 101 ') and not store.conns():
                    early.append('101 before the connection is known')
        watch_replies(self.server.http, look)
        watch_replies(self.server.ws, look)
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        thumb = self.ctl('/thumb/seed', {'dataB64': base64.b64encode(b't' * 40).decode()})['url']
        thumb = thumb.split(str(self.ports['http']), 1)[1]
        body = {'stid': s['stid'], 'ver': 2}

        def ws(script=None):
            if script:
                self.ctl('/ws/script', script)
            sock = self.ws_connect(s)
            answer = sock.recv(4096)
            sock.close()
            return answer.split(b' ', 2)[1]

        def cut(path, request):
            self.ctl('/script/add', {'path': path, 'action': 'cut', 'bytes': 10})
            with self.assertRaises((ConnectionError, http.client.HTTPException)):
                request()
            return 'cut'
        cases = (
            ('REST reply', lambda: self.rest(s, '/talkex/reqdnauth', body)[0], 200),
            ('REST refusal', lambda: self.rest(dict(s, stid='X'), '/talkex/reqdnauth', body)[0], 401),
            ('gateway reply', lambda: self.http('POST', '/talkgw/preregi',
                                                wc.json_bytes({'userid': 'kim@example.com', 'ver': 2}))[0], 200),
            ('scripted status', lambda: (self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'status': 503}),
                                         self.rest(s, '/talkex/reqdnauth', body)[0])[1], 503),
            ('not found', lambda: self.http('GET', '/nothing')[0], 404),
            ('file stream', lambda: self.http('GET', thumb)[0], 200),
            ('cut reply', lambda: cut('/talkex/reqdnauth', lambda: self.rest(s, '/talkex/reqdnauth', body)), 'cut'),
            ('cut file stream', lambda: cut(thumb, lambda: self.http('GET', thumb)), 'cut'),
            ('flood', lambda: (self.ctl('/script/add', {'path': '/res/icon', 'action': 'flood', 'announce': True,
                                                        'floodBytes': 1000}),
                               self.http('GET', '/res/icon')[0])[1], 200),
            ('WebSocket handshake', ws, b'101'),
            ('WebSocket refusal', lambda: ws({'status': 403}), b'403'),
            ('WebSocket scripted answer', lambda: ws({'answer': 'HTTP/1.1 500 No\r\n\r\n'}), b'500'),
        )
        for name, request, outcome in cases:
            with self.subTest(name):
                del early[:]
                self.assertEqual(request(), outcome)
                self.assertEqual(early, [])

    def test_publish_stores_routes_and_drops_duplicates(self):
        kim = self.ctl('/session/open', {'userid': 'kim@example.com'})
        msg = {'mcmd': 'imsg', 'id': 'ID1001x', 'from': '1001#kim@example.com', 'to': '1002#lee@example.com',
               'ver': 2, 'scmd': 'wr', 'body': 'hi', 'rmid': '1002#lee@example.com'}
        first = self.rest(kim, '/talkex/publishmsg', msg)[1]
        again = self.rest(kim, '/talkex/publishmsg', msg)[1]
        self.assertEqual((first['result'], again['date']), (0, first['date']))
        self.assertRegex(first['date'], r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} 00000$')
        lee = self.ctl('/table/get', {'talkid': '1002', 'tbl': 'im'})
        self.assertEqual((lee['seq'], lee['messages'][0]['body']), (1, 'hi'))

    def test_published_ids_out_of_the_protocols_shape_are_noted(self):
        kim = self.ctl('/session/open', {'userid': 'kim@example.com'})
        msg = {'mcmd': 'imsg', 'from': '1001#kim@example.com', 'to': '1002#lee@example.com', 'ver': 2,
               'scmd': 'wr', 'body': 'hi', 'rmid': '1002#lee@example.com'}
        ids = ['ID1001202612180930151234',  # in shape
               'ID1002360852813832052399',  # a digest's digits and a 9
               'ID1001202613180930151234',  # no 13th month
               'ID10012026121809301512345',  # a talk id 10012 that is not the sender's
               'ID100120261218093015123x']
        for mid in ids:
            self.assertEqual(self.rest(kim, '/talkex/publishmsg', dict(msg, id=mid))[1]['result'], 0)
        self.assertEqual([b['id'] for b in self.ctl('/ids/bad')['ids']], ids[1:])

    def test_domain_notice_reaches_every_user_of_the_domain_only(self):
        self.ctl('/user/add', {'userid': 'park@other.com', 'talkid': '2001'})
        kim = self.ctl('/session/open', {'userid': 'kim@example.com'})
        notice = {'mcmd': 'imsg', 'id': 'N1', 'from': '1001#kim@example.com', 'to': '*@example.com', 'ver': 2,
                  'scmd': 'bwr', 'type': 'TEXT', 'body': 'sealed'}
        self.assertEqual(self.rest(kim, '/talkex/publicmsg', dict(notice, to='*@other.com'))[1]['result'], -1)
        self.assertEqual(self.rest(kim, '/talkex/publicmsg', notice)[1]['result'], 0)
        lee = self.ctl('/table/get', {'talkid': '1002', 'tbl': 'im'})['messages']
        self.assertEqual([(m['scmd'], m['to'], m['body']) for m in lee], [('wr', '*@example.com', 'sealed')])
        self.assertEqual(self.ctl('/table/get', {'talkid': '2001', 'tbl': 'im'})['messages'], [])

    def test_chart_request_gets_the_domains_last_announcement(self):
        self.ctl('/user/add', {'userid': 'park@other.com', 'talkid': '2001'})
        request = {'mcmd': 'bmsg', 'id': 'R1', 'from': '1002#lee@example.com', 'stid': 'S', 'to': '0000',
                   'ver': 2, 'scmd': 'oc'}
        lee = self.ctl('/session/open', {'userid': 'lee@example.com'})
        park = self.ctl('/session/open', {'userid': 'park@other.com'})
        self.assertEqual(self.rest(lee, '/talkex/publishmsg', request)[1]['result'], 0)
        self.assertEqual(self.ctl('/table/get', {'talkid': '1002', 'tbl': 'im'})['messages'], [], 'no chart yet')
        for version in (1, 2):
            self.ctl('/msg/inject', {'notify': False, 'msg': {
                'mcmd': 'imsg', 'scmd': 'oc', 'id': 'OC%d' % version, 'from': '0000', 'stid': 'ADMIN', 'ver': 2,
                'to': '1001#kim@example.com', 'ocver': version, 'fileurl': 'http://f/%d' % version}})
        self.assertEqual(self.rest(lee, '/talkex/publishmsg', dict(request, id='R2'))[1]['result'], 0)
        answer = self.ctl('/table/get', {'talkid': '1002', 'tbl': 'im'})['messages']
        self.assertEqual([(m['scmd'], m['id'], m['from'], m['to'], m['ocver'], m['fileurl']) for m in answer],
                         [('oc', 'OC2', '0000', '1002#lee@example.com', 2, 'http://f/2')])
        self.assertEqual(self.ctl('/table/get', {'domain': 'example.com', 'tbl': 'al'})['messages'], [],
                         'a request to the administrator is no message of the domain')
        self.rest(park, '/talkex/publishmsg', dict(request, id='R3', **{'from': '2001#park@other.com'}))
        self.assertEqual(self.ctl('/table/get', {'talkid': '2001', 'tbl': 'im'})['messages'], [],
                         'another domain has no chart')

    def test_domain_administration(self):
        kim = self.ctl('/session/open', {'userid': 'kim@example.com'})

        def userman(work, userid):
            req = {'mcmd': 'options', 'scmd': 'userman', 'from': '1001#kim@example.com', 'stid': kim['stid'],
                   'body': {'work': work, 'userid': userid}, 'ver': 2}
            return self.rest(kim, '/talkex/getoptions', req)[1]

        def usersel(offset, limit):
            req = {'mcmd': 'options', 'scmd': 'usersel', 'from': '1001#kim@example.com', 'stid': kim['stid'],
                   'body': {'userid': 'kim@example.com', 'offset': offset, 'limit': limit}, 'ver': 2}
            return self.rest(kim, '/talkex/getoptions', req)[1]

        self.assertEqual(userman('check', 'kim@example.com')['result'], 5)
        self.assertEqual(userman('add', 'new@example.com')['result'], 5)
        self.ctl('/domain/admins', {'domain': 'example.com', 'admins': ['kim@example.com']})
        self.assertEqual(userman('check', 'kim@example.com')['result'], 0)
        self.assertEqual(userman('add', 'x@example.com.evil.org')['result'], 3)
        self.assertEqual([userman('add', 'new@example.com')['result'], userman('add', 'new@example.com')['result']],
                         [0, 4])
        self.assertEqual(userman('addop', 'new@example.com')['result'], 0)
        self.assertEqual(userman('listop', '')['body'], ['kim@example.com', 'new@example.com'])
        self.assertEqual(userman('remove', 'new@example.com')['result'], 0)
        self.assertEqual(userman('listop', '')['body'], ['kim@example.com'])
        self.ctl('/domain/fill', {'domain': 'example.com', 'count': 5})
        self.assertEqual([r[0] for r in usersel(1, 3)['body']['items']],
                         ['lee@example.com', 'user00001@example.com', 'user00002@example.com'])
        self.assertEqual(usersel(7, 3)['body']['items'], [])

    def test_file_server_serves_put_files_and_archives(self):
        self.assertEqual(self.http('GET', '/Sondric/a.json')[0], 404)
        self.ctl('/files/put', {'path': '/Sondric/a.json', 'dataB64': base64.b64encode(b'{}').decode()})
        self.assertEqual(self.http('GET', '/Sondric/a.json')[:2], (200, b'{}'))
        put = self.ctl('/files/put', {'path': '/Sondric/v1/p.zip', 'zipMember': 'p.deb',
                                      'dataB64': base64.b64encode(b'package').decode()})
        status, data, _ = self.http('GET', '/Sondric/v1/p.zip')
        self.assertEqual((status, base64.b64encode(data).decode()), (200, put['dataB64']))
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertEqual(z.read('p.deb'), b'package')

    def test_message_dates_shift_and_containers_open(self):
        msg = {'mcmd': 'imsg', 'from': '1001#kim@example.com', 'to': '1002#lee@example.com', 'scmd': 'wr'}
        self.ctl('/config/set', {'msgDateShiftSec': -601})
        old = self.ctl('/msg/inject', {'msg': dict(msg, id='OLD')})['date']
        self.ctl('/config/set', {'msgDateShiftSec': 0})
        new = self.ctl('/msg/inject', {'msg': dict(msg, id='NEW')})['date']
        parse = lambda d: datetime.datetime.strptime(d[:23], '%Y-%m-%d %H:%M:%S.%f')
        self.assertAlmostEqual((parse(new) - parse(old)).total_seconds(), 601, delta=5)
        self.assertEqual(self.ctl('/crypto/open', {'text': wc.seal_text('키', KEY), 'key': KEY})['plain'], '키')
        sealed = wc.seal_text('text', wc.derive_key('id1salt'))
        self.assertEqual(self.ctl('/crypto/open', {'text': sealed, 'keyText': 'id1salt'})['plain'], 'text')

    def test_message_sync_pages_and_resets(self):
        s = self.ctl('/session/open', {'userid': 'lee@example.com'})
        self.ctl('/config/set', {'pageSize': 2})
        for i in range(3):
            self.ctl('/msg/inject', {'msg': {'mcmd': 'imsg', 'id': 'm%d' % i, 'from': '1001#kim@example.com',
                                             'to': '1002#lee@example.com', 'scmd': 'wr', 'body': str(i)}})
        r1 = self.rest(s, '/talkex/requestmsgsync', {'talkid': '1002', 'tbl': 'im', 'seq': 0, 'ver': 2})[1]
        r2 = self.rest(s, '/talkex/requestmsgsync', {'talkid': '1002', 'tbl': 'im', 'seq': r1['seq'], 'ver': 2})[1]
        self.assertEqual((r1['seq'], r1['moremsg'], len(r1['msglist'])), (2, True, 2))
        self.assertEqual((r2['seq'], r2['moremsg'], r2['msglist'][0]['body']), (3, False, '2'))
        r3 = self.rest(s, '/talkex/requestmsgsync', {'talkid': '1002', 'tbl': 'im', 'seq': 9, 'ver': 2})[1]
        self.assertEqual(r3, {'result': 2, 'seq': 3})

    def test_restart_keeps_ports_sessions_and_tables(self):
        s = self.ctl('/session/open', {'userid': 'lee@example.com'})
        self.ctl('/config/set', {'pageSize': 2})
        self.ctl('/msg/fill', {'msg': {'mcmd': 'imsg', 'id': 'F', 'from': '1001#kim@example.com',
                                       'to': '1002#lee@example.com', 'scmd': 'wr'}, 'count': 5})
        state = self.ctl('/state/save')['path']
        self.server.stop()
        self.server = StandIn(self.tmp.name, ports=self.ports, state_file=state)
        self.server.start()
        self.assertEqual(self.server.ports(), self.ports)
        r = self.rest(s, '/talkex/requestmsgsync', {'talkid': '1002', 'tbl': 'im', 'seq': 2, 'ver': 2})[1]
        self.assertEqual((r['seq'], r['moremsg'], [m['id'] for m in r['msglist']]), (4, True, ['F.2', 'F.3']))
        self.assertEqual(self.ctl('/log/get')['entries'][0]['path'], '/talkex/requestmsgsync')

    def test_profile_sync_pages_on_dates(self):
        s = self.ctl('/session/open', {'userid': 'lee@example.com'})
        self.ctl('/config/set', {'pageSize': 1})
        r1 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 1,
                                                      'date': '2015-01-01 00:00:00.000 00000', 'ver': 2})[1]
        r2 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 1,
                                                      'date': r1['date'], 'ver': 2})[1]
        self.assertEqual([r1['msglist'][0]['ftalkid'], r2['msglist'][0]['ftalkid']], ['1001', '1002'])
        self.assertTrue(r1['moremsg'])
        self.assertFalse(r2['moremsg'])
        self.ctl('/config/set', {'pageSize': 10})
        states = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 2,
                                                          'ver': 2})[1]
        self.assertEqual(states['msglist'], '1001=0;1002=0')
        self.ctl('/state/set', {'talkid': '1001', 'state': 5})
        r3 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 2,
                                                      'date': states['date'], 'ver': 2})[1]
        self.assertEqual(r3['msglist'], '1001=5')
        kim = self.ctl('/session/open', {'userid': 'kim@example.com'})
        self.assertEqual(self.rest(kim, '/talkex/publishprofile',
                                   {'cmd': 'pru', 'talkid': '1001', 'ver': 2, 'body': {'pver': 2, 'pname': 'K'}})[1],
                         {'result': 0})
        r4 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 1,
                                                      'date': r2['date'], 'ver': 2})[1]
        self.assertEqual([(p['ftalkid'], p['ftype'], p['fprofile']) for p in r4['msglist']],
                         [('1001', 0, {'pver': 2, 'pname': 'K'})])
        self.rest(kim, '/talkex/publishprofile', {'cmd': 'sta', 'talkid': '1001', 'ver': 2, 'body': 3})
        r5 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 2,
                                                      'date': r3['date'], 'ver': 2})[1]
        self.assertEqual(r5['msglist'], '1001=7')  # meeting (3), online
        # A profile entry carries the presence as it stands, so a later profile sync keeps it.
        r6 = self.rest(s, '/talkex/requestprofsync', {'talkid': '1002', 'tbl': 'pa', 'synctype': 1,
                                                      'date': r2['date'], 'ver': 2})[1]
        self.assertEqual([(p['ftalkid'], p['fstate']) for p in r6['msglist']], [('1001', 7)])

    def sync_pages(self, s, synctype, since='2015-01-01 00:00:00.000 00000'):
        """A profile (1) or state (2) sync from `since` to its end: its replies."""
        pages = []
        while not pages or pages[-1]['moremsg']:
            pages.append(self.rest(s, '/talkex/requestprofsync', {'talkid': s['talkid'], 'tbl': 'pa',
                                                                  'synctype': synctype, 'date': since, 'ver': 2})[1])
            since = pages[-1]['date']
        return pages

    @staticmethod
    def synced_states(pages):
        """The talk ids and states of a state sync's replies, in order."""
        return [(t, int(n)) for p in pages if p['msglist'] for t, n in (e.split('=') for e in p['msglist'].split(';'))]

    def download_chart(self, s, msg):
        """The chart file an "oc" announcement names, fetched and opened as the client does."""
        dn = self.rest(s, '/talkex/reqdnauth', {'stid': s['stid'], 'ver': 2})[1]
        status, data, _ = self.http('GET', msg['fileurl'].split(str(self.ports['http']), 1)[1], headers={
            'FileID': wc.seal_text(msg['id'], dn['authsesskey']), 'AuthID': dn['authid'], 'AuthKey': dn['authkey']})
        self.assertEqual(status, 200)
        return json.loads(wc.file_transform(data, wc.file_key('0000', msg['id'], ''), 0x5A, decrypt=True))

    def read_pushes(self, sock, sesskey, count):
        """The next `count` notifications on a WebSocket (frames below 64 KiB), opened."""
        def take(n):
            data = b''
            while len(data) < n:
                data += sock.recv(n - len(data))
            return data
        out = []
        for _ in range(count):
            size = take(2)[1] & 0x7F
            if size == 126:
                size = struct.unpack('>H', take(2))[0]
            out.append(json.loads(wc.unseal(take(size), sesskey)))
        return out

    def test_company_of_fifty_thousand_signs_in_and_syncs_whole(self):
        seeded = self.ctl('/company/seed', {})
        self.assertEqual({k: seeded[k] for k in ('people', 'accounts', 'online', 'onlineOthers', 'departments',
                                                 'chartNodes')},
                         {'people': 50000, 'accounts': 33334, 'online': 13334, 'onlineOthers': 13333,
                          'departments': 85, 'chartNodes': 50085})
        result, s = self.login(seeded['userid'], seeded['authcode'], seeded['password'])
        self.assertEqual(result, 0)
        self.assertEqual(s['talkid'], seeded['talkid'])

        # A new device asks the administrator for the chart and gets the announcement.
        self.rest(s, '/talkex/publishmsg', {'mcmd': 'bmsg', 'id': 'R1', 'from': '%s#%s' % (s['talkid'], s['userid']),
                                            'stid': s['stid'], 'to': '0000', 'ver': 2, 'scmd': 'oc'})
        announced = self.ctl('/table/get', {'talkid': s['talkid'], 'tbl': 'im'})['messages'][-1]
        self.assertEqual((announced['scmd'], announced['ocver']), ('oc', 1))
        chart = self.download_chart(s, announced)
        self.assertEqual((chart['ocdomain'], chart['custom']), (seeded['domain'], 'true'))
        depth, users = {}, [n for n in chart['oclist'] if n['nt'] == 1]
        for node in chart['oclist']:
            self.assertTrue(node.get('pnc') is None or node['pnc'] in depth, 'a node before its parent')
            depth[node['nc']] = depth[node['pnc']] + 1 if node.get('pnc') else 1
            self.assertRegex(node['nn'], '^[가-힣0-9 ]+$')
        self.assertEqual((len(users), max(depth.values())), (50000, 5))
        self.assertEqual(users[0]['nn'], '김민수')

        profiles = self.sync_pages(s, 1)
        entries = [e for p in profiles for e in p['msglist']]
        self.assertTrue(all(p['moremsg'] for p in profiles[:-1]) and len(profiles[0]['msglist']) == 50)
        self.assertEqual(sorted(e['ftalkid'] for e in entries), sorted(n['talkid'] for n in users if n['talkid']))
        self.assertEqual(sum(e['fstate'] & 1 for e in entries), seeded['online'])
        self.assertEqual([p['date'] for p in profiles], sorted(set(p['date'] for p in profiles)))
        self.assertRegex(entries[1]['fprofile']['pname'], '^[가-힣]{3}$')
        states = self.synced_states(self.sync_pages(s, 2))
        self.assertEqual((len(states), sum(n & 1 for _, n in states)), (33334, seeded['online']))

    def test_company_presence_changes_reach_the_state_sync_and_the_socket(self):
        seeded = self.ctl('/company/seed', {'domain': 'small.example', 'people': 60})
        s = self.ctl('/session/open', {'userid': seeded['userid']})
        since = self.sync_pages(s, 2)[-1]['date']
        sock = self.ws_connect(s)
        self.assertTrue(sock.recv(4096).startswith(b'HTTP/1.1 101 '))
        self.assertTrue(self.ctl('/ws/wait', {'talkid': s['talkid']})['connected'])

        gone = self.ctl('/company/presence', {'domain': 'small.example', 'count': 5, 'online': False})
        self.assertEqual(self.read_pushes(sock, s['sesskey'], 5), [{'notitype': 'pa', 'synctype': 2}] * 5)
        self.assertEqual(gone['onlineOthers'], seeded['onlineOthers'] - 5)
        self.assertEqual(self.synced_states(self.sync_pages(s, 2, since)), [(t, 0) for t in gone['changed']])
        back = self.ctl('/company/presence', {'domain': 'small.example', 'count': 3, 'online': True, 'state': 7,
                                              'pushes': 'one'})
        self.assertEqual(self.read_pushes(sock, s['sesskey'], 1), [{'notitype': 'pa', 'synctype': 2}])
        self.assertTrue(set(back['changed']).isdisjoint(gone['changed']), 'the next colleagues change')
        rest = self.ctl('/company/presence', {'domain': 'small.example', 'count': 1000, 'online': False,
                                              'pushes': 'none'})
        self.assertEqual((rest['online'], rest['onlineOthers']), (1, 0), 'everyone but the user went offline')
        self.assertNotIn(seeded['talkid'], back['changed'] + rest['changed'])
        for wrong in ({'count': 1, 'online': True, 'state': 2}, {'count': 1, 'online': True, 'pushes': 'all'},
                      {'domain': 'none.example', 'count': 1, 'online': True}):
            status, _, _ = self.http('POST', '/company/presence', json.dumps(wrong).encode(),
                                     port=self.ports['control'])
            self.assertEqual(status, 400, wrong)
        sock.close()

    def test_company_renames_reach_the_profile_sync_and_the_socket(self):
        seeded = self.ctl('/company/seed', {'domain': 'small.example', 'people': 60})
        s = self.ctl('/session/open', {'userid': seeded['userid']})
        since = self.sync_pages(s, 1)[-1]['date']
        sock = self.ws_connect(s)
        self.assertTrue(sock.recv(4096).startswith(b'HTTP/1.1 101 '))
        self.assertTrue(self.ctl('/ws/wait', {'talkid': s['talkid']})['connected'])

        renamed = self.ctl('/company/profiles', {'domain': 'small.example', 'count': 4, 'suffix': ' (휴가)'})
        self.assertEqual(self.read_pushes(sock, s['sesskey'], 1), [{'notitype': 'pa', 'synctype': 1}])
        entries = [e for p in self.sync_pages(s, 1, since) for e in p['msglist']]
        self.assertEqual([e['ftalkid'] for e in entries], renamed['changed'])
        self.assertTrue(all(e['fprofile']['pname'].endswith(' (휴가)') and e['fprofile']['pver'] == 2
                            for e in entries))
        self.assertNotIn(seeded['talkid'], renamed['changed'])
        again = self.ctl('/company/profiles', {'domain': 'small.example', 'count': 3})
        self.assertTrue(set(again['changed']).isdisjoint(renamed['changed']), 'the next colleagues change')
        sock.close()

    def test_restarted_server_pages_the_company_it_saved(self):
        seeded = self.ctl('/company/seed', {'domain': 'small.example', 'people': 60})
        s = self.ctl('/session/open', {'userid': seeded['userid']})
        self.ctl('/company/presence', {'domain': 'small.example', 'count': 4, 'online': False})
        before = [self.sync_pages(s, t) for t in (1, 2)]
        state = self.ctl('/state/save')['path']
        self.server.stop()
        self.server = StandIn(self.tmp.name, ports=self.ports, state_file=state)
        self.server.start()
        self.assertEqual([self.sync_pages(s, t) for t in (1, 2)], before)
        after = self.ctl('/company/presence', {'domain': 'small.example', 'count': 1, 'online': False})
        self.assertEqual(self.synced_states(self.sync_pages(s, 2, before[1][-1]['date'])),
                         [(after['changed'][0], 0)])

    def test_scripted_faults(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        body = {'stid': s['stid'], 'ver': 2}
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'action': 'reset'})
        with self.assertRaises((ConnectionError, http.client.HTTPException)):
            self.rest(s, '/talkex/reqdnauth', body)
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'action': 'garbage'})
        status, data, _ = self.http('POST', '/talkex/reqdnauth', wc.seal(wc.json_bytes(body), s['sesskey']),
                                    rest_headers(s))
        self.assertEqual((status, len(data) % 16 != 0), (200, True))
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'result': 97, 'delayMs': 300, 'count': 2})
        started = time.monotonic()
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1], {'result': 97})
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1], {'result': 97})
        self.assertGreaterEqual(time.monotonic() - started, 0.6)
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'status': 401})
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[0], 401)
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1]['result'], 0)
        # "after": the next requests are handled as usual first.
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'status': 401, 'after': 2, 'count': 2})
        self.assertEqual([self.rest(s, '/talkex/reqdnauth', body)[0] for _ in range(5)], [200, 200, 401, 401, 200])
        # "match": only a request whose JSON holds it takes the script, whichever comes first.
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'status': 401, 'match': {'cmd': 'b', 'opt': {'x': 1}}})
        asked = [dict(body, cmd='a', opt={'x': 1}), dict(body, cmd='b'), dict(body, cmd='b', opt={'x': 2}),
                 dict(body, cmd='b', opt={'x': 1, 'y': 2}), dict(body, cmd='b', opt={'x': 1})]
        self.assertEqual([self.rest(s, '/talkex/reqdnauth', b)[0] for b in asked], [200, 200, 200, 401, 200])

    def test_a_request_whose_client_left_during_the_delay_is_dropped(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        body = {'stid': s['stid'], 'ver': 2}
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'delayMs': 300, 'dropIfGone': True})
        # A client that waits gets the usual answer after the delay.
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1]['result'], 0)
        # One that leaves first is never handled, and is logged so as it leaves,
        # long before the delay would end.
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'delayMs': 600000, 'dropIfGone': True})
        c = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=10)
        c.request('POST', '/talkex/reqdnauth', body=wc.seal(wc.json_bytes(body), s['sesskey']),
                  headers=rest_headers(s))
        c.close()
        entries = self.ctl('/log/wait', {'path': '/talkex/reqdnauth', 'count': 2, 'timeoutMs': 5000})['entries']
        self.assertEqual(len(entries), 2)
        entry = entries[1]
        self.assertEqual((entry.get('status'), entry.get('dropped')), (0, True))
        self.assertNotIn('reply', entry)

    def test_scripts_no_request_took_are_listed(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        body = {'stid': s['stid'], 'ver': 2}
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'result': 97, 'count': 3})
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'status': 401, 'match': {'cmd': 'never'}})
        self.ctl('/script/add', {'path': '/talkex/requpauth', 'result': 5, 'count': 2, 'optional': True})
        self.ctl('/ws/script', {'status': 503})
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1], {'result': 97})
        self.assertEqual(self.ctl('/script/left')['scripts'], [
            {'path': '/talkex/reqdnauth', 'script': {'result': 97}, 'left': 2},
            {'path': '/talkex/reqdnauth', 'script': {'status': 401, 'match': {'cmd': 'never'}}, 'left': 1},
            {'path': '/noti', 'script': {'status': 503}, 'left': 1}])
        self.ctl('/script/clear')
        self.assertEqual(self.ctl('/script/left')['scripts'], [])

    def test_trickled_reply_comes_whole_a_byte_at_a_time(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        body = {'stid': s['stid'], 'ver': 2}
        # Alone, "trickleMs" drips the body of the usual answer.
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'trickleMs': 5})
        started = time.monotonic()
        status, data, _ = self.http('POST', '/talkex/reqdnauth', wc.seal(wc.json_bytes(body), s['sesskey']),
                                    rest_headers(s))
        elapsed = time.monotonic() - started
        reply = json.loads(wc.unseal(data, s['sesskey']))
        self.assertEqual((status, reply['result']), (200, 0))
        self.assertIn('authid', reply)
        self.assertGreaterEqual(elapsed, len(data) * 0.005)
        entry = self.ctl('/log/get', {'path': '/talkex/reqdnauth'})['entries'][-1]
        self.assertTrue(entry.get('trickleDone'))
        # With a body of its own it drips that: one sealed block behind its IV.
        self.ctl('/script/add', {'path': '/talkex/reqdnauth', 'trickleMs': 50, 'result': 97})
        started = time.monotonic()
        self.assertEqual(self.rest(s, '/talkex/reqdnauth', body)[1], {'result': 97})
        self.assertGreaterEqual(time.monotonic() - started, 32 * 0.05)

    def test_file_upload_and_download(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        plain = os.urandom(3 * 1024 * 1024 + 7)
        key = wc.file_key('1001', 'IDmsg1', '')
        enc = wc.file_transform(plain, key, 0x5A, decrypt=False)
        up = self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 2})[1]
        hdr = {'Filetype': '0', 'FileID': wc.seal_text('IDmsg1', up['authsesskey']),
               'Filename': wc.seal_text('%ED%95%9C a.txt', up['authsesskey']), 'AuthID': up['authid'],
               'AuthKey': up['authkey']}

        def chunked():
            for i in range(0, len(enc), 100000):
                yield enc[i:i + 100000]
        c = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=10)
        c.request('POST', '/file/upload', body=chunked(), headers=hdr, encode_chunked=True)
        r = c.getresponse()
        reply = json.loads(wc.unseal(r.read(), up['authsesskey']))
        c.close()
        self.assertEqual((r.status, reply['result']), (200, 0))
        self.assertEqual(self.http('POST', '/file/upload', enc, hdr)[0], 403)  # grants are one-time
        path = reply['fileurl'].split(str(self.ports['http']), 1)[1]
        dn = self.rest(s, '/talkex/reqdnauth', {'stid': s['stid'], 'ver': 2})[1]
        status, data, headers = self.http('GET', path, headers={
            'FileID': wc.seal_text('IDmsg1', dn['authsesskey']), 'AuthID': dn['authid'], 'AuthKey': dn['authkey']})
        self.assertEqual(status, 200)
        self.assertEqual(wc.unseal_text(headers['Filename'], dn['authsesskey']), '%ED%95%9C a.txt')
        self.assertEqual(wc.file_transform(data, key, 0x5A, decrypt=True), plain)
        got = self.ctl('/file/get', {'fileurl': reply['fileurl'], 'talkpart': '1001'})
        self.assertEqual(got['plainSha256'], hashlib.sha256(plain).hexdigest())
        seeded = self.ctl('/file/seed', {'msgid': 'IDmsg2', 'writertalkid': '1002', 'name': 'b.bin',
                                         'dataB64': base64.b64encode(b'x' * 33).decode()})
        self.assertEqual(self.ctl('/file/get', {'fileurl': seeded['fileurl'], 'talkpart': '1002'})['plainB64'],
                         base64.b64encode(b'x' * 33).decode())

    def test_file_tail_byte_is_the_configured_one(self):
        for bad in (256, -1, '90', True):
            status, _, _ = self.http('POST', '/config/set', json.dumps({'fileXorByte': bad}).encode(),
                                     port=self.ports['control'])
            self.assertNotEqual(status, 200, bad)
        self.ctl('/config/set', {'fileXorByte': 0xA5})
        seeded = self.ctl('/file/seed', {'msgid': 'IDtail', 'writertalkid': '1002', 'name': 't.bin',
                                         'dataB64': base64.b64encode(b'y' * 33).decode()})
        stored = wc.file_transform(b'y' * 33, wc.file_key('1002', 'IDtail', ''), 0xA5, decrypt=False)
        got = self.ctl('/file/get', {'fileurl': seeded['fileurl'], 'talkpart': '1002'})
        self.assertEqual(got['sha256'], hashlib.sha256(stored).hexdigest())

    def test_large_file_streams_through_disk(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        size, piece = 200 << 20, bytes(range(256)) * 4096  # 1 MiB
        up = self.rest(s, '/talkex/requpauth', {'stid': s['stid'], 'ver': 2})[1]
        peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        c = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=60)
        c.request('POST', '/file/upload', body=(piece for _ in range(size // len(piece))), headers={
            'Content-Length': str(size), 'Filetype': '0', 'FileID': wc.seal_text('IDbig', up['authsesskey']),
            'Filename': wc.seal_text('big.bin', up['authsesskey']), 'AuthID': up['authid'],
            'AuthKey': up['authkey']})
        reply = json.loads(wc.unseal(c.getresponse().read(), up['authsesskey']))
        c.close()
        dn = self.rest(s, '/talkex/reqdnauth', {'stid': s['stid'], 'ver': 2})[1]
        c = http.client.HTTPConnection('127.0.0.1', self.ports['http'], timeout=60)
        c.request('GET', reply['fileurl'].split(str(self.ports['http']), 1)[1], headers={
            'FileID': wc.seal_text('IDbig', dn['authsesskey']), 'AuthID': dn['authid'], 'AuthKey': dn['authkey']})
        r, digest, got = c.getresponse(), hashlib.sha256(), 0
        while True:
            data = r.read(1 << 20)
            if not data:
                break
            digest.update(data)
            got += len(data)
        c.close()
        expected = hashlib.sha256()
        for _ in range(size // len(piece)):
            expected.update(piece)
        self.assertEqual((got, digest.hexdigest()), (size, expected.hexdigest()))
        grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
        self.assertLess(grown_kib, 64 << 10)  # neither side held the file in memory

    def ws_connect(self, s, auth=None):
        sock = socket.create_connection(('127.0.0.1', self.ports['ws']), timeout=5)
        path = '/noti/%s/%s_%s/%s' % (s['talkid'], s['talkid'], s['stid'], auth or authenticator(s))
        sock.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: \r\n\r\n'
                      % (path, self.ports['ws'])).encode())
        return sock

    def test_websocket_handshake_and_push(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        sock = self.ws_connect(s)
        answer = sock.recv(4096)
        self.assertTrue(answer.startswith(b'HTTP/1.1 101 '))
        self.assertTrue(answer.endswith(b'\r\n\r\n'))  # the 101 comes alone
        self.assertIn(b's3pPLMBiTxaQ9kYGzzhZRbK+xOo=', answer)
        self.assertTrue(self.ctl('/ws/wait', {'talkid': '1001'})['connected'])
        self.assertEqual(self.ctl('/ws/push', {'talkid': '1001', 'notification': {'notitype': 'im'}})['delivered'], 1)
        head = sock.recv(2)
        self.assertEqual((head[0], head[1] & 0x80), (0x82, 0))
        payload = b''
        while len(payload) < head[1]:
            payload += sock.recv(head[1] - len(payload))
        self.assertEqual(json.loads(wc.unseal(payload, s['sesskey'])), {'notitype': 'im'})
        sock.close()

    def test_websocket_refusals(self):
        s = self.ctl('/session/open', {'userid': 'kim@example.com'})
        sock = self.ws_connect(s, auth=authenticator(dict(s, ticket='other')))
        self.assertTrue(sock.recv(4096).startswith(b'HTTP/1.1 401 '))
        sock.close()
        self.ctl('/ws/script', {'status': 403})
        sock = self.ws_connect(s)
        self.assertTrue(sock.recv(4096).startswith(b'HTTP/1.1 403 '))
        sock.close()


if __name__ == '__main__':
    threading.excepthook = lambda args: None  # handler threads of a stopping server
    unittest.main(verbosity=1)

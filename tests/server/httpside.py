"""The HTTP side of the stand-in server: the login gateway, the REST paths of
the talk server and the file server, all on one loopback port."""

import base64
import datetime
import hashlib
import json
import os
import socket
import struct
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import wirecrypto as wc
from store import login_key, random_text

REST_HEADERS = ('Encryption', 'TalkID', 'STID', 'Authenticator', 'DevType', 'ProgVer', 'ProtocolVer')
KST = datetime.timezone(datetime.timedelta(hours=9))
MAX_BODY = 64 << 20     # bodies kept in memory; file uploads stream to disk
CHUNK = 64 << 10
SMALL_BODY = 64 << 10   # bodies up to this size are logged as they came
GONE_CHECK_S = 0.02     # how often a request held for "dropIfGone" looks for its client
LOGIN_SALT = '$kettlebrookmirror7%'

# Login results the client tells apart.
RESULT_WRONG_CODE = 8
RESULT_CODE_EXPIRED = 12
RESULT_TOO_MANY_TRIES = 13
RESULT_UNKNOWN_ACCOUNT = 18  # no account has this address
RESULT_VERSION = 99
MAX_CODE_TRIES = 3


def check_authenticator(store, headers):
    """Checks the identity of the REST headers (or of the WebSocket path):
    returns the session they name (None when unknown) and the check's
    outcome {ok, talkid, stid, time, error?}."""
    talkid, stid, auth = headers.get('TalkID', ''), headers.get('STID', ''), headers.get('Authenticator', '')
    info = {'ok': False, 'talkid': talkid, 'stid': stid}
    session = store.session(talkid, stid)
    if session is None:
        info['error'] = 'unknown session'
        return None, info
    try:
        plain = wc.unseal_text(auth, session.sesskey)
    except wc.WireError as e:
        info['error'] = 'Authenticator: %s' % e
        return session, info
    fields = plain.split(',')
    info['time'] = fields[3] if len(fields) == 4 else None
    if len(fields) != 4 or fields[:3] != [talkid, stid, session.ticket]:
        info['error'] = 'Authenticator fields do not match the session'
        return session, info
    try:
        sent = datetime.datetime.strptime(fields[3], '%Y-%m-%d %H:%M:%S').replace(tzinfo=KST)
    except ValueError:
        info['error'] = 'Authenticator time %r' % fields[3]
        return session, info
    drift = abs((datetime.datetime.now(KST) - sent).total_seconds())
    if drift > store.cfg('authWindowSec'):
        info['error'] = 'Authenticator time off by %d s' % drift
        return session, info
    info['ok'] = True
    return session, info


class StandInHttpServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, store, stop_event, notifier, port=0):
        self.store = store
        self.stop_event = stop_event
        self.notifier = notifier
        super().__init__(('127.0.0.1', port), Handler)

    @property
    def port(self):
        return self.server_address[1]

    def base_url(self):
        return 'http://127.0.0.1:%d' % self.port


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'StandIn/1'

    def log_message(self, fmt, *args):
        pass

    def _write(self, data):
        """Writes a reply body, a byte at a time under a script's "trickleMs"
        (a server that drips its answer); a stopping server ends the trickle
        as a lost connection."""
        if not self.trickle_ms:
            return self.wfile.write(data)
        for i in range(len(data)):
            if self.server.stop_event.wait(self.trickle_ms / 1000.0):
                raise ConnectionAbortedError('the stand-in stops')
            if i == len(data) - 1:
                # Before the last byte: a client with the whole answer finds it logged.
                self.store.log_update(self.entry, trickleDone=True)
            self.wfile.write(data[i:i + 1])

    def do_GET(self):
        self._serve('GET')

    def do_POST(self):
        self._serve('POST')

    def do_PUT(self):
        self._serve('PUT')

    # -- plumbing ------------------------------------------------------------

    @property
    def store(self):
        return self.server.store

    def _serve(self, method):
        url = urllib.parse.urlsplit(self.path)
        self.url_path, self.query = url.path, url.query
        self.entry = self.store.log_request({
            'time': time.time(), 'kind': 'http', 'method': method, 'path': url.path,
            'query': url.query, 'headers': dict(self.headers.items()), 'reading': True})
        self.session = None
        self.cut_after = None
        self.trickle_ms = 0
        try:
            self._dispatch(method)
        except (ConnectionError, socket.timeout) as e:
            self.store.log_read(self.entry)
            self.close_connection = True
            self.store.log_update(self.entry, status=0, error=str(e))
        except Exception:  # a fault of the stand-in itself: show it in the log
            self.close_connection = True
            self.store.log_read(self.entry)
            self.store.log_update(self.entry, error=traceback.format_exc())
            try:
                self._send(500)
            except OSError:
                pass

    def _dispatch(self, method):
        path = self.url_path
        streaming = (method == 'POST' and path == '/file/upload') or method == 'PUT'
        body = b'' if streaming else self._read_body()
        encrypted = path.startswith('/talkex/') and path != '/talkex/devauth'
        request = self._read_request(body, encrypted) if not streaming else None
        # Chosen once the body is read, so that a script can answer one request by what it asks.
        script = self.store.take_script(path, self.query, request)
        if script:
            self.store.log_update(self.entry, script=script)
        self.store.log_read(self.entry)
        self.cut_after = script.get('bytes', 0) if script and script.get('action') == 'cut' else None
        self.trickle_ms = script.get('trickleMs', 0) if script else 0
        if script and self.cut_after is None and self._apply_script(script, encrypted):
            return
        if encrypted:
            if not self.entry['auth']['ok']:
                return self._send(401)
            if self.entry['headerErrors'] or request is None:
                return self._send(400)
            if not isinstance(request, dict) or request.get('ver') != 2:
                return self._reply({'result': RESULT_VERSION})
            handler = getattr(self, 'rest_' + path[len('/talkex/'):], None)
            reply = handler(request) if handler else {'result': 0}
            if script and 'storedResult' in script:
                # Handled as always, answered with another result (a server
                # that says "already stored" with the first copy's date).
                reply = dict(reply, result=script['storedResult'])
            return self._reply(reply)
        if path in ('/talkgw/preregi', '/talkex/devauth', '/talkgw/errupload') and method == 'POST':
            if request is None:
                return self._send(400)
            handler = {'/talkgw/preregi': self.gw_preregi, '/talkex/devauth': self.gw_devauth,
                       '/talkgw/errupload': lambda r: {'result': 0}}[path]
            return self._reply(handler(request) if isinstance(request, dict) else {'result': -1})
        if path.startswith('/gw/'):
            return self.groupware(method, path[len('/gw/'):])
        if method == 'POST' and path == '/file/upload':
            return self.file_upload()
        if method == 'GET' and path.startswith('/file/get/'):
            return self.file_download(path[len('/file/get/'):])
        if method == 'PUT' and path.startswith('/thumb/'):
            return self.thumb_upload(path[len('/thumb/'):])
        if method == 'GET' and path.startswith('/thumb/'):
            return self.thumb_download(path[len('/thumb/'):])
        if method == 'GET' and path == '/res/icon':
            return self.emoticon()
        if method == 'GET':
            with self.store.lock:
                data = self.store.static_files.get(path)
            if data is not None:
                return self._send(200, data)
        self._send(404)

    def _read_request(self, body, encrypted):
        """Logs what the request carries and returns its JSON (None when it has
        none): decrypted under the session key on the talk paths, plain else."""
        values = {'bodySize': len(body)}
        if encrypted:
            self.session, auth = check_authenticator(self.store, self.headers)
            names = [k.lower() for k in self.headers.keys()]
            values.update(auth=auth, headerErrors=[h for h in REST_HEADERS if h not in self.headers] +
                          ['duplicate ' + h for h in REST_HEADERS if names.count(h.lower()) > 1])
        request = None
        try:
            if encrypted:
                if self.session is None:
                    raise wc.WireError('no session to decrypt with')
                body = wc.unseal(body, self.session.sesskey)
            request = json.loads(body) if body else None
            values['body'] = request
        except (wc.WireError, ValueError) as e:
            values['bodyError'] = str(e)
        if request is None and body and len(body) <= SMALL_BODY:
            values['bodyB64'] = base64.b64encode(body).decode('ascii')
        self.store.log_update(self.entry, **values)
        return request

    def _client_gone(self):
        """True when the client has closed or reset its connection."""
        try:
            return self.connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b''
        except BlockingIOError:
            return False
        except OSError:
            return True

    def _wait_while_client_waits(self, seconds):
        """Waits `seconds`, or until the client goes away: a request it gave
        up on is logged as dropped as soon as it did."""
        deadline = time.monotonic() + seconds
        while not self.server.stop_event.is_set() and not self._client_gone():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.server.stop_event.wait(min(left, GONE_CHECK_S))

    def _apply_script(self, script, encrypted):
        """Carries out a scripted reply or fault; True when it answered the request."""
        delay = script.get('delayMs', 0)
        if delay and script.get('dropIfGone'):
            self._wait_while_client_waits(delay / 1000.0)
        elif delay:
            self.server.stop_event.wait(delay / 1000.0)
        if script.get('dropIfGone') and self._client_gone():
            # A slow way in: what the client gave up on meanwhile never reaches the server.
            self.store.log_update(self.entry, status=0, dropped=True)
            self.close_connection = True
            return True
        action = script.get('action')
        if action in ('reset', 'close'):
            self.store.log_update(self.entry, status=0)
            self._abort(reset=action == 'reset')
            return True
        status = int(script.get('status', 200))
        if action == 'flood':
            self._flood(status, int(script.get('floodBytes', 1 << 30)), bool(script.get('announce')))
            return True
        if action == 'garbage':
            body = os.urandom(37)  # not whole AES blocks: can never decrypt
        elif action == 'nonjson':
            body = b'<html>not json</html>'
            if encrypted and self.session is not None:
                body = wc.seal(body, self.session.sesskey)
        elif action == 'empty':
            body = b''
        elif 'rawB64' in script:
            body = base64.b64decode(script['rawB64'])
        elif 'plainB64' in script:
            body = base64.b64decode(script['plainB64'])
            if encrypted and self.session is not None:
                body = wc.seal(body, self.session.sesskey)
        elif 'reply' in script or 'result' in script:
            reply = script['reply'] if 'reply' in script else {'result': script['result']}
            self.store.log_update(self.entry, reply=reply)
            body = wc.json_bytes(reply)
            if encrypted and self.session is not None:
                body = wc.seal(body, self.session.sesskey)
        elif 'status' in script:
            body = b''
        else:
            return False
        self._send(status, body, script.get('headers'))
        return True

    def _flood(self, status, size, announce):
        """A reply body of `size` bytes that only a closed connection ends, or
        that announces its size when `announce`; it stops early when the
        client goes away. The size sent is logged once it ends."""
        self.store.log_update(self.entry, status=status)
        self.send_response(status)
        self.send_header('Content-Type', 'application/octet-stream')
        if announce:
            self.send_header('Content-Length', str(size))
        else:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        piece, sent = bytes(CHUNK), 0
        try:
            while sent < size and not self.server.stop_event.is_set():
                n = min(CHUNK, size - sent)
                self.wfile.write(piece[:n])
                sent += n
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        self.store.log_update(self.entry, replySize=sent)

    def _read_body(self):
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            return b''.join(self._chunks())
        length = int(self.headers.get('Content-Length') or 0)
        if length > MAX_BODY:
            raise ConnectionError('body of %d bytes is too large' % length)
        return self.rfile.read(length) if length else b''

    def _chunks(self):
        """The pieces of the request body, as they arrive (either framing)."""
        if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ConnectionError('body ended early')
                size = int(line.split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b'\r\n', b'\n', b''):
                        pass
                    return
                left = size
                while left:
                    piece = self.rfile.read(min(left, CHUNK))
                    if not piece:
                        raise ConnectionError('body ended early')
                    left -= len(piece)
                    yield piece
                self.rfile.readline(1024)
        else:
            left = int(self.headers.get('Content-Length') or 0)
            while left:
                piece = self.rfile.read(min(left, CHUNK))
                if not piece:
                    raise ConnectionError('body ended early')
                left -= len(piece)
                yield piece

    def _send(self, status, body=b'', headers=None):
        # The log tells the outcome before the reply leaves: a client that
        # reads the log as soon as it has its answer finds it there.
        cut = self.cut_after is not None and len(body) > self.cut_after
        if cut:
            self.store.log_update(self.entry, status=0, bodySize=self.cut_after)
        else:
            self.store.log_update(self.entry, status=status)
        self.send_response(status)
        headers = headers or {}
        for k, v in headers.items():
            self.send_header(k, v)
        if 'Content-Type' not in headers:
            self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if cut:
            self.wfile.write(body[:self.cut_after])
            self.wfile.flush()
            return self._abort(reset=True)
        if body:
            self._write(body)

    def _reply(self, reply, encrypted=None):
        """Answers a JSON object: sealed under the session key on the talk
        paths, plain on the gateway's."""
        if encrypted is None:
            encrypted = self.session is not None
        self.store.log_update(self.entry, reply=reply)
        data = wc.json_bytes(reply)
        if encrypted and self.session is not None:
            data = wc.seal(data, self.session.sesskey)
        self._send(200, data)

    def _abort(self, reset):
        self.close_connection = True
        try:
            if reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
            self.connection.close()
        except OSError:
            pass

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass

    # -- login gateway -----------------------------------------------------

    def gw_preregi(self, req):
        user = self.store.user(req.get('userid', ''))
        if req.get('ver') != 2:
            return {'result': RESULT_VERSION}
        if user is None:
            return {'result': RESULT_UNKNOWN_ACCOUNT}
        dom = self.store.domains.get(user.domain, {})
        return {'result': user.preregi, 'redirecturl': self.server.base_url() + '/talkex/devauth',
                'legacy': user.legacy, 'domainbroadcast': dom.get('broadcast', 0)}

    def gw_devauth(self, req):
        if req.get('ver') != 2:
            return {'result': RESULT_VERSION}
        user = self.store.user(req.get('userid', ''))
        if user is None:
            return {'result': RESULT_UNKNOWN_ACCOUNT}
        if req.get('authstep') == 0:
            return self._auth_step0(user, req)
        if req.get('authstep') == 1:
            return self._auth_step1(user, req)
        return {'result': -1}

    def _auth_step0(self, user, req):
        expected = {0: ('email', user.userid), 1: ('login', '-'), 2: ('legacy', '-')}[user.legacy]
        if (req.get('authtype'), req.get('param')) != expected or not req.get('hashuuid'):
            return {'result': -1, 'body': 'authtype/param/hashuuid do not fit the account'}
        sessid = random_text(24)
        with self.store.lock:
            self.store.logins[sessid] = {'userid': user.userid, 'code': user.authcode,
                                         'created': time.monotonic(), 'tries': 0,
                                         'hashuuid': req['hashuuid']}
        return {'result': 0, 'sessid': sessid}

    def _auth_step1(self, user, req):
        store = self.store
        with store.lock:
            login = store.logins.get(req.get('sessid', ''))
        if login is None or login['userid'] != user.userid:
            return {'result': -1, 'body': 'unknown sessid'}
        if login['tries'] >= MAX_CODE_TRIES:
            return {'result': RESULT_TOO_MANY_TRIES, 'body': 'too many wrong codes'}
        if time.monotonic() - login['created'] > store.cfg('codeTtlSec'):
            return {'result': RESULT_CODE_EXPIRED, 'body': 'code expired'}
        sessid = req['sessid']
        if user.legacy == 1:
            secret = wc.md5_hex(sessid + LOGIN_SALT + str(req.get('randkey', '')))
        elif user.legacy == 2:
            secret = wc.md5_hex(sessid + wc.md5_hex(user.password))
            if req.get('hashsessid') != secret:
                return self._wrong(login, 'wrong password proof')
        else:
            secret = login['code']
        try:
            inner = json.loads(wc.unseal_text(req.get('body', ''), login_key(user.userid, secret)))
        except (wc.WireError, ValueError):
            return self._wrong(login, 'body does not open with the expected key')
        self.store.log_update(self.entry, innerBody=inner)
        if not isinstance(inner, dict) or inner.get('userid') != user.userid or inner.get('sessid') != sessid:
            return self._wrong(login, 'inner userid/sessid differ')
        if user.legacy != 2 and inner.get('pwd') != user.password:
            return self._wrong(login, 'wrong password')
        with store.lock:
            store.logins.pop(sessid, None)
            if req.get('close') == 1:
                others = list(store.sessions_of(user.talkid))
                for s in others:
                    store.close_session(user.talkid, s.stid)
            session = store.open_session(user)
            priv = 0 if store.cfg('newDeviceHistory') else store.im[user.talkid].seq
            comm = store.al[user.domain].seq
            devs = len(store.sessions_of(user.talkid))
        if req.get('close') == 1:
            for s in others:
                self.server.notifier.push(s.user.talkid, {'notitype': 'cm', 'msgtype': 'cls'}, stid=s.stid)
                for conn in store.conns(s.user.talkid, s.stid):
                    conn.drop()
        reply = {'userid': user.userid, 'talkid': user.talkid, 'talkhost': store.cfg('talkhost'),
                 'stid': session.stid, 'sesskey': session.sesskey, 'svcticket': session.ticket,
                 'priboxno': priv, 'pubboxno': comm}
        self.store.log_update(self.entry, innerReply=reply)
        return {'result': 0, 'body': wc.seal_text(wc.json_bytes(reply).decode('ascii'), login_key(user.userid, secret)),
                'totaldevs': devs, 'authdevs': devs}

    def _wrong(self, login, why):
        with self.store.lock:
            login['tries'] += 1
            tries = login['tries']
        return {'result': RESULT_TOO_MANY_TRIES if tries >= MAX_CODE_TRIES else RESULT_WRONG_CODE, 'body': why}

    # -- talk server REST paths -----------------------------------------------

    def _foreign(self, req, key):
        """An error reply when the request speaks for another user than its session."""
        if str(req.get(key, '')).split('#', 1)[0] != self.session.user.talkid:
            return {'result': -1, 'errmsg': '"%s" is not the session\'s user' % key}
        return None

    def rest_publishmsg(self, req):
        foreign = self._foreign(req, 'from')
        if foreign:
            return foreign
        self.store.check_msg_id(req)
        if self.store.is_chart_request(req):
            return self._answer_chart_request(req)
        date, seqs, duplicate, common, copies = self.store.publish(req)
        self.store.log_update(self.entry, duplicate=duplicate, seqs=seqs)
        if not duplicate and self.store.cfg('autoNotify'):
            notifier = self.server.notifier
            if common is not None:
                for stored in copies:
                    notifier.push_domain(common, {'notitype': 'al', 'msglist': [stored]})
            else:
                for talkid in seqs:
                    notifier.push(talkid, {'notitype': 'im'}, skip_stid=self.session.stid
                                  if talkid == self.session.user.talkid else None)
        return {'result': 0, 'date': date}

    def _answer_chart_request(self, req):
        """The administrator answers a chart request as it announces a chart:
        the domain's announcement in the asking user's private table."""
        seq = self.store.answer_chart_request(self.session.user, req.get('from', ''))
        talkid = self.session.user.talkid
        self.store.log_update(self.entry, seqs={talkid: seq} if seq is not None else {})
        if seq is not None and self.store.cfg('autoNotify'):
            self.server.notifier.push(talkid, {'notitype': 'im'})
        return {'result': 0, 'date': self.store.stamp()}

    def rest_publicmsg(self, req):
        """A notice to every user of the sender's domain ("bwr" to "*@domain"):
        each user's private table gets it as a written message to "*@domain",
        which clients file under their one-to-one room with the sender."""
        foreign = self._foreign(req, 'from')
        if foreign:
            return foreign
        if req.get('scmd') != 'bwr' or str(req.get('to', '')).lower() != '*@' + self.session.user.domain:
            return {'result': -1, 'errmsg': 'a notice goes to the sender\'s own domain'}
        return self.rest_publishmsg(dict(req, scmd='wr'))

    def rest_requestmsgsync(self, req):
        foreign = self._foreign(req, 'talkid')
        if foreign:
            return foreign
        tbl, seq = req.get('tbl'), req.get('seq')
        if tbl == 'im':
            table = self.store.table(talkid=self.session.user.talkid)
        elif tbl == 'al':
            table = self.store.table(domain=self.session.user.domain)
        else:
            return {'result': -1, 'errmsg': 'unknown table'}
        if not isinstance(seq, int):
            return {'result': -1, 'errmsg': 'seq missing'}
        with self.store.lock:
            if seq > table.seq:
                return {'result': 2, 'seq': table.seq}
            batch, more = table.after(seq, self.store.cfg('pageSize'))
            reply = {'result': 0, 'seq': batch[-1]['seq'] if batch else table.seq, 'moremsg': more}
        if batch:
            reply['msglist'] = batch
        return reply

    def rest_requestprofsync(self, req):
        foreign = self._foreign(req, 'talkid')
        if foreign:
            return foreign
        if req.get('tbl') != 'pa':
            return {'result': -1, 'errmsg': 'unknown table'}
        synctype, since = req.get('synctype', 0), req.get('date', '')
        domain, limit = self.session.user.domain, self.store.cfg('pageSize')
        if synctype == 2:
            rows, more = self.store.state_changes(domain, since, limit)
            return {'result': 0, 'moremsg': more, 'date': rows[-1][0] if rows else since or self.store.stamp(),
                    'synctype': 2, 'msglist': ';'.join('%s=%d' % (t, s) for _, t, s in rows)}
        rows, more = self.store.profile_changes(domain, since, limit)
        return {'result': 0, 'moremsg': more, 'date': rows[-1][0] if rows else since or self.store.stamp(),
                'synctype': synctype, 'msglist': [p for _, p in rows]}

    def _file_auth(self, kind, req):
        if req.get('stid') != self.session.stid:
            return {'result': -1, 'errmsg': 'stid differs from the session'}
        g = self.store.grant(kind, self.session)
        reply = {'result': 0, 'upurl': self.server.base_url() + '/file/upload', 'authid': g['authid'],
                 'authsesskey': g['authsesskey'], 'authkey': g['authkey']}
        if kind == 'thumb':
            reply['cdnapikey'] = g['authkey']
        return reply

    def rest_requpauth(self, req):
        return self._file_auth('up', req)

    def rest_reqdnauth(self, req):
        return self._file_auth('dn', req)

    def rest_requpproftnail(self, req):
        return self._file_auth('thumb', req)

    def rest_getgwitemurl(self, req):
        """The page of a groupware item: the item's URL with its parameters."""
        url, params = str(req.get('url', '')), str(req.get('paramstr', ''))
        if not url:
            return {'result': -1, 'errmsg': 'url missing'}
        if params:
            url += ('&' if '?' in url else '?') + params
        return {'result': 0, 'url': url}

    def rest_getoptions(self, req):
        """Domain administration: "userman" (work check, add, remove, addop,
        removeop, listop on body.userid) and "usersel" (the domain's users,
        body.offset and body.limit, as {"items": [[userid, date], ...]}).
        Only the domain's administrators may change or list it; "check" asks
        whether body.userid is one."""
        foreign = self._foreign(req, 'from')
        if foreign:
            return foreign
        body = req.get('body')
        if not isinstance(body, dict):
            return {'result': -1, 'errmsg': 'body missing'}
        me, domain = self.session.user.userid.lower(), self.session.user.domain
        store = self.store
        with store.lock:
            members, admins = store.members[domain], store.admins[domain]
            is_admin = me in admins
            if req.get('scmd') == 'usersel':
                if not is_admin:
                    return {'result': 5, 'errmsg': '관리자 권한이 없습니다.'}
                offset, limit = body.get('offset'), body.get('limit')
                if not isinstance(offset, int) or not isinstance(limit, int) or offset < 0 or limit <= 0:
                    return {'result': -1, 'errmsg': 'offset/limit'}
                rows = list(members.items())[offset:offset + limit]
                return {'result': 0, 'body': {'items': [[u, d] for u, d in rows]}}
            if req.get('scmd') != 'userman':
                return {'result': -1, 'errmsg': 'unknown scmd'}
            work, target = body.get('work'), str(body.get('userid', '')).lower()
            if work == 'check':
                return {'result': 0} if target in admins else {'result': 5, 'errmsg': '관리자가 아닙니다.'}
            if not is_admin:
                return {'result': 5, 'errmsg': '관리자 권한이 없습니다.'}
            if work == 'listop':
                return {'result': 0, 'body': list(admins)}
            if target.rpartition('@')[2] != domain:
                return {'result': 3, 'errmsg': '다른 도메인의 사용자입니다.'}
            if work == 'add':
                if target in members:
                    return {'result': 4, 'errmsg': '이미 등록된 사용자입니다.'}
                members[target] = datetime.date.today().isoformat()
            elif work == 'remove':
                if members.pop(target, None) is None:
                    return {'result': 6}
                if target in admins:
                    admins.remove(target)
            elif work == 'addop':
                if target not in members or target in admins:
                    return {'result': 6}
                admins.append(target)
            elif work == 'removeop':
                if target not in admins:
                    return {'result': 6}
                admins.remove(target)
            else:
                return {'result': -1, 'errmsg': 'unknown work'}
        return {'result': 0}

    def groupware(self, method, page):
        """The organisation's groupware pages (plain HTTP): mailcount (the
        count as text), menucount (JSON counts per menu), checkin (POST:
        "true" once checked in, else "false"), leave (the leave-office
        request) and showAttend4Messenger (the attendance page, HTML)."""
        with self.store.lock:
            gw = dict(self.store.groupware)
        headers = None
        if method == 'GET' and page == 'mailcount':
            body = str(gw['mailCount']).encode()
        elif method == 'GET' and page == 'menucount':
            body = json.dumps({'status': 'SUCCESS', 'menu': gw['menus']}).encode()
        elif method == 'POST' and page == 'checkin':
            body = b'true' if gw['checkedIn'] else b'false'
        elif method == 'GET' and page == 'leave':
            body = b'OK'
        elif method == 'GET' and page == 'showAttend4Messenger':
            body = gw['attendPage'].encode()
            headers = {'Content-Type': 'text/html; charset=utf-8'}
        else:
            return self._send(404)
        self.store.log_update(self.entry, reply=body.decode())
        self._send(200, body, headers)

    def rest_logout(self, req):
        if req.get('from') != self.session.user.talkid + '#' + self.session.user.userid:
            return {'result': -1, 'errmsg': 'from differs from the session'}
        self.store.close_session(self.session.user.talkid, self.session.stid)
        return {'result': 0}

    def rest_legacysign(self, req):
        user = self.session.user
        if self.headers.get('legacysign') != '1' or req.get('userid') != user.userid:
            return {'result': -1, 'errmsg': 'not a sign request of this session'}
        if req.get('logout') == 1:
            return {'result': 0}
        if req.get('pwd') != user.password:
            return {'result': 5, 'errmsg': 'wrong password'}
        with self.store.lock:
            return {'result': 0, 'priboxseq': self.store.im[user.talkid].seq,
                    'pubboxseq': self.store.al[user.domain].seq}

    def rest_publishprofile(self, req):
        talkid, notifier = self.session.user.talkid, self.server.notifier
        if req.get('cmd') == 'sta':
            # The state sync hands out the presence shifted left by one over
            # the device bit: the user who publishes is online.
            self.store.set_state(talkid, (int(req.get('body', 0)) << 1) | 1)
            synctype = 2
        elif req.get('cmd') == 'pru' and isinstance(req.get('body'), dict):
            # The profile sync hands profiles out as contact entries: the
            # published profile under "fprofile", the users being friends.
            self.store.set_profile(talkid, {'ftype': 0, 'fprofile': req['body']})
            synctype = 1
        else:
            return {'result': -1, 'errmsg': 'unknown cmd'}
        if self.store.cfg('autoNotify'):
            notifier.push_domain(self.session.user.domain, {'notitype': 'pa', 'synctype': synctype})
        return {'result': 0}

    def rest_indvsetting(self, req):
        foreign = self._foreign(req, 'from')
        if foreign:
            return foreign
        talkid = self.session.user.talkid
        if req.get('cmd') == 'sel':
            update, categories = self.store.indv_state(talkid)
            if not update or req.get('update') == update:
                return {'result': 2}
            return {'result': 0, 'update': update, 'body': {'categories': categories}}
        if req.get('cmd') == 'upd':
            body = req.get('body')
            if not isinstance(body, dict) or body.get('catid') != req.get('category') or 'updtag' not in body:
                return {'result': -1, 'errmsg': 'category body does not fit'}
            update = self.store.indv_update(talkid, body)
            for s in self.store.sessions_of(talkid):
                if s.stid != self.session.stid:
                    self.server.notifier.push(talkid, {'notitype': 'cm', 'msgtype': 'ind', 'title': update},
                                              stid=s.stid)
            return {'result': 0, 'update': update}
        return {'result': -1, 'errmsg': 'unknown cmd'}

    # -- file server -------------------------------------------------------------

    def file_upload(self):
        thumb = 'ctype=3' in self.query.split('&')
        if thumb:
            g = self._thumb_grant()
        else:
            g = self.store.take_grant(self.headers.get('AuthID'), self.headers.get('AuthKey'), ('up',))
        if g is None:
            self._drain()
            return self._send(403)
        number, path = self.store.new_file_path()
        info = {'path': path, 'grant': g['authid'], 'owner': g['talkid']}
        if not thumb:
            try:
                info['msgid'] = wc.unseal_text(self.headers.get('FileID', ''), g['authsesskey'])
                info['name'] = wc.unseal_text(self.headers.get('Filename', ''), g['authsesskey'])
            except wc.WireError as e:
                self._drain()
                self.store.log_update(self.entry, bodyError=str(e))
                return self._send(400)
            info['filetype'] = self.headers.get('Filetype')
        info['size'], info['sha256'] = self._store_body(path)
        self.store.add_file(number, info)
        self.store.log_update(self.entry, bodySize=info['size'], file=dict(info, number=number))
        if thumb:
            reply = {'result': 0, 'url': self.server.base_url() + '/thumb/%d' % number}
            self.store.log_update(self.entry, reply=reply)
            return self._send(200, wc.json_bytes(reply))
        reply = {'result': 0, 'fileurl': self.server.base_url() + '/file/get/%d' % number}
        self.store.log_update(self.entry, reply=reply)
        self._send(200, wc.seal(wc.json_bytes(reply), g['authsesskey']))

    def _thumb_grant(self):
        key = self.headers.get('ApiKey')
        with self.store.lock:
            for g in self.store.grants.values():
                if g['kind'] == 'thumb' and not g['used'] and g['authkey'] == key:
                    g['used'] = True
                    return g
        return None

    def _store_body(self, path):
        digest, size = hashlib.sha256(), 0
        with open(path, 'wb') as f:
            for piece in self._chunks():
                f.write(piece)
                digest.update(piece)
                size += len(piece)
        return size, digest.hexdigest()

    def _drain(self):
        for _ in self._chunks():
            pass

    def _number(self, text):
        try:
            return int(text)
        except ValueError:
            return -1

    def file_download(self, number_text):
        info = self.store.file(self._number(number_text))
        g = self.store.take_grant(self.headers.get('AuthID'), self.headers.get('AuthKey'), ('dn',))
        if info is None or 'msgid' not in info:
            return self._send(404)
        if g is None:
            return self._send(403)
        try:
            msgid = wc.unseal_text(self.headers.get('FileID', ''), g['authsesskey'])
        except wc.WireError:
            msgid = None
        if msgid != info['msgid']:
            self.store.log_update(self.entry, bodyError='FileID names another file')
            return self._send(403)
        self._stream_file(info, {'Filename': wc.seal_text(info['name'], g['authsesskey'])})

    def _stream_file(self, info, headers):
        cut = self.cut_after is not None and info['size'] > self.cut_after
        self.store.log_update(self.entry, status=0 if cut else 200,
                              bodySize=self.cut_after if cut else info['size'])
        self.send_response(200)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(info['size']))
        self.end_headers()
        sent = 0
        with open(info['path'], 'rb') as f:
            for piece in self._file_pieces(f):
                if cut and sent + len(piece) > self.cut_after:
                    self.wfile.write(piece[:self.cut_after - sent])
                    self.wfile.flush()
                    return self._abort(reset=True)
                self.wfile.write(piece)
                sent += len(piece)

    def _file_pieces(self, f):
        """The stored bytes in the pieces the "filePieces" setting asks for,
        with "filePieceDelayMs" after each one."""
        sizes, delay = self.store.cfg('filePieces') or [CHUNK], self.store.cfg('filePieceDelayMs')
        if delay:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        i = 0
        while True:
            piece = f.read(sizes[i % len(sizes)])
            if not piece:
                return
            yield piece
            i += 1
            if delay:
                self.server.stop_event.wait(delay / 1000.0)

    def thumb_upload(self, number_text):
        number = self._number(number_text)
        info = self.store.file(number)
        g = self._thumb_grant()
        if info is None or 'msgid' in info:
            self._drain()
            return self._send(404)
        if g is None:
            self._drain()
            return self._send(403)
        info['size'], info['sha256'] = self._store_body(info['path'])
        reply = {'result': 0, 'url': self.server.base_url() + '/thumb/%d' % number}
        self.store.log_update(self.entry, reply=reply, bodySize=info['size'])
        self._send(200, wc.json_bytes(reply))

    def emoticon(self):
        """The emoticon list (cmd=list) or one picture (cmd=item&dir=&name=),
        plain, without the REST headers."""
        query = urllib.parse.parse_qs(self.query, keep_blank_values=True)
        cmd = query.get('cmd', [''])[0]
        with self.store.lock:
            if cmd == 'list':
                return self._send(200, json.dumps(self.store.emoticons).encode('utf-8'))
            key = (query.get('dir', [''])[0], query.get('name', [''])[0])
            data = self.store.emoticon_images.get(key) if cmd == 'item' else None
        if data is None:
            return self._send(404)
        self._send(200, data)

    def thumb_download(self, number_text):
        info = self.store.file(self._number(number_text))
        if info is None or 'msgid' in info:
            return self._send(404)
        self._stream_file(info, {})

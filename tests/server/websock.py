"""The push channel of the stand-in server: a WebSocket endpoint (handshake
and framing written here, RFC 6455) that sends notifications as unmasked
binary frames whose payload is the session-key container of the JSON."""

import base64
import hashlib
import os
import socket
import socketserver
import struct
import threading
import time

import wirecrypto as wc
from httpside import check_authenticator

WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11'
OP_BINARY, OP_CLOSE = 0x2, 0x8
MAX_HANDSHAKE = 16 << 10


def frame(payload, opcode=OP_BINARY, mask=False, large=False):
    """One final frame. `large` forces the 64-bit length form."""
    head = bytes([0x80 | (opcode & 0x0F)])
    mbit = 0x80 if mask else 0
    n = len(payload)
    if large or n > 0xFFFF:
        head += bytes([mbit | 127]) + struct.pack('>Q', n)
    elif n > 125:
        head += bytes([mbit | 126]) + struct.pack('>H', n)
    else:
        head += bytes([mbit | n])
    if mask:
        key = os.urandom(4)
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        head += key
    return head + payload


class WsConnection:
    def __init__(self, sock, session):
        self.sock = sock
        self.talkid = session.user.talkid
        self.stid = session.stid
        self.sesskey = session.sesskey
        self.opened = time.monotonic()
        self.send_lock = threading.Lock()
        self.sent_frames = 0

    def send_frames(self, frames, hold_ms, split_ms=0, together=False):
        wait = hold_ms / 1000.0 - (time.monotonic() - self.opened)
        if wait > 0:
            time.sleep(wait)
        with self.send_lock:
            if together:
                self.sock.sendall(b''.join(frames))
            else:
                for f in frames:
                    if split_ms and len(f) > 1:
                        half = len(f) // 2
                        self.sock.sendall(f[:half])
                        time.sleep(split_ms / 1000.0)
                        self.sock.sendall(f[half:])
                    else:
                        self.sock.sendall(f)
            self.sent_frames += len(frames)

    def drop(self, reset=False):
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                self.sock.close()
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Notifier:
    """Sends notifications to the connected sockets of a user or a domain."""

    def __init__(self, store):
        self.store = store

    def push(self, talkid, notification=None, stid=None, skip_stid=None, options=None):
        options = options or {}
        delivered = 0
        for conn in self.store.conns(talkid, stid):
            if skip_stid is not None and conn.stid == skip_stid:
                continue
            if notification is not None:
                payload = wc.json_bytes(notification)
            else:
                payload = base64.b64decode(options.get('payloadB64', ''))
            if options.get('encrypt', True):
                payload = wc.seal(payload, conn.sesskey)
            f = frame(payload, options.get('opcode', OP_BINARY), options.get('mask', False),
                      options.get('large', False))
            try:
                conn.send_frames([f] * max(1, int(options.get('repeat', 1))), self.store.cfg('wsPushHoldMs'),
                                 int(options.get('splitMs', 0)), bool(options.get('together', False)))
                delivered += 1
            except OSError:
                pass
        return delivered

    def push_domain(self, domain, notification):
        """Pushes to the connected users of the domain, in order of their talk
        ids; a domain of tens of thousands has few of them connected."""
        talks = {c.talkid for c in self.store.conns() if self.store.in_domain(c.talkid, domain)}
        return sum(self.push(t, notification) for t in sorted(talks))


class StandInWsServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False

    allow_reuse_address = True  # a restarted server binds the ports of the one before

    def __init__(self, store, stop_event, port=0):
        self.store = store
        self.stop_event = stop_event
        super().__init__(('127.0.0.1', port), WsHandler)

    @property
    def port(self):
        return self.server_address[1]


def _reason(status):
    from http import HTTPStatus
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return 'Status'


class WsHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock, store = self.request, self.server.store
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(0.5)
        text = self._read_handshake(sock)
        if text is None:
            return
        lines = text.split('\r\n')
        parts = lines[0].split(' ')
        headers = {}
        for line in lines[1:]:
            if ':' in line:
                k, v = line.split(':', 1)
                headers[k.strip()] = v.strip()
        path = parts[1] if len(parts) >= 3 else ''
        entry = store.log_request({'time': time.time(), 'kind': 'ws', 'method': parts[0] if parts else '',
                                   'path': path.rsplit('/', 1)[0] if path.count('/') >= 4 else path,
                                   'fullPath': path, 'requestLine': lines[0], 'headers': headers})
        script = store.take_ws_script()
        if script:
            store.log_update(entry, script=script)
            action = script.get('action')
            if action == 'hang':
                store.log_update(entry, status=0)
                return self._read_frames(sock, None)
            if action == 'close':
                store.log_update(entry, status=0)
                return
            if 'status' in script:
                return self._refuse(sock, entry, int(script['status']))
            if 'answer' in script:  # any text as the handshake's answer; then only listen
                store.log_update(entry, status=0)
                sock.sendall(script['answer'].encode('latin-1'))
                return self._read_frames(sock, None)
        session, auth, why = self._identify(path)
        store.log_update(entry, auth=auth)
        if session is None:
            store.log_update(entry, error=why)
            return self._refuse(sock, entry, 401)
        if parts[2] != 'HTTP/1.1' or headers.get('Upgrade', '').lower() != 'websocket' or \
                not headers.get('Sec-WebSocket-Key'):
            store.log_update(entry, error='not a WebSocket upgrade')
            return self._refuse(sock, entry, 400)
        accept = base64.b64encode(hashlib.sha1((headers['Sec-WebSocket-Key'] + WS_GUID).encode()).digest())
        answer = ('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                  'Sec-WebSocket-Accept: %s\r\n\r\n' % accept.decode()).encode()
        conn = WsConnection(sock, session)
        if script and script.get('action') == 'trailing':
            answer += frame(wc.seal(wc.json_bytes({'notitype': 'im'}), session.sesskey))
        try:
            # Logged and pushed to before the client learns it is connected;
            # the send lock holds a push back until the 101 is out.
            with conn.send_lock:
                store.log_update(entry, status=101)
                store.add_conn(conn)
                sock.sendall(answer)
            self._read_frames(sock, entry)
        finally:
            store.remove_conn(conn)

    def _read_handshake(self, sock):
        data = b''
        deadline = time.monotonic() + 10
        while b'\r\n\r\n' not in data:
            if self.server.stop_event.is_set() or time.monotonic() > deadline or len(data) > MAX_HANDSHAKE:
                return None
            try:
                piece = sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return None
            if not piece:
                return None
            data += piece
        return data.split(b'\r\n\r\n', 1)[0].decode('latin-1')

    def _identify(self, path):
        """The session that the path /noti/T/T_S/AUTH names, with its check."""
        parts = path.split('/')
        if len(parts) != 5 or parts[0] != '' or parts[1] != 'noti':
            return None, None, 'path is not /noti/T/T_S/AUTH'
        talkid, station, auth = parts[2], parts[3], parts[4]
        if not station.startswith(talkid + '_'):
            return None, None, 'station part does not start with the talk id'
        session, info = check_authenticator(self.server.store, {
            'TalkID': talkid, 'STID': station[len(talkid) + 1:], 'Authenticator': auth})
        if not info['ok']:
            return None, info, info.get('error')
        return session, info, None

    def _refuse(self, sock, entry, status):
        self.server.store.log_update(entry, status=status)
        try:
            sock.sendall(('HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
                          % (status, _reason(status))).encode())
        except OSError:
            pass

    def _read_frames(self, sock, entry):
        """Reads what the client sends until it closes; answers a close frame."""
        buf, opcodes = b'', []
        while not self.server.stop_event.is_set():
            try:
                piece = sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not piece:
                break
            buf += piece
            while len(buf) >= 2:
                n, off = buf[1] & 0x7F, 2
                if n == 126:
                    if len(buf) < 4:
                        break
                    n, off = struct.unpack('>H', buf[2:4])[0], 4
                elif n == 127:
                    if len(buf) < 10:
                        break
                    n, off = struct.unpack('>Q', buf[2:10])[0], 10
                masked = buf[1] & 0x80
                end = off + (4 if masked else 0) + n
                if len(buf) < end:
                    break
                opcode = buf[0] & 0x0F
                opcodes.append(opcode)
                buf = buf[end:]
                if opcode == OP_CLOSE:
                    self._closed(entry, opcodes)
                    try:
                        sock.sendall(frame(b'', OP_CLOSE))
                    except OSError:
                        pass
                    return
        self._closed(entry, opcodes)

    def _closed(self, entry, opcodes):
        if entry is not None:
            self.server.store.log_update(entry, clientFrames=opcodes, closedAt=time.time())

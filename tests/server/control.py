"""The control port: JSON calls through which a test sets the stand-in server
up, scripts faults, pushes notifications and reads the request log."""

import base64
import hashlib
import io
import json
import os
import traceback
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import wirecrypto as wc
from company import COMPANY_NAME, OFFLINE, ONLINE, Company
from store import ADMIN_TALKID, StoreError


def _need(body, *keys):
    for k in keys:
        if k not in body:
            raise StoreError('missing "%s"' % k)


class Control:
    def __init__(self, store, notifier, http_server, stop_event):
        self.store = store
        self.notifier = notifier
        self.http = http_server
        self.stop_event = stop_event

    def call(self, path, body):
        fn = getattr(self, 'do_' + path.strip('/').replace('/', '_'), None)
        if fn is None:
            raise StoreError('unknown control path %s' % path)
        return fn(body)

    def do_domain_add(self, b):
        _need(b, 'domain')
        self.store.add_domain(b['domain'], int(b.get('broadcast', 0)))
        return {}

    def do_domain_admins(self, b):
        """The domain's administrators (replacing the list)."""
        _need(b, 'domain', 'admins')
        with self.store.lock:
            self.store.admins[b['domain'].lower()] = [a.lower() for a in b['admins']]
        return {}

    def do_domain_fill(self, b):
        """Registers `count` users "<prefix><n>@domain" (n from 1, five digits)
        with the domain, without accounts of their own."""
        _need(b, 'domain', 'count')
        domain, prefix = b['domain'].lower(), b.get('prefix', 'user')
        with self.store.lock:
            members = self.store.members[domain]
            for n in range(1, int(b['count']) + 1):
                members.setdefault('%s%05d@%s' % (prefix, n, domain), '2026-01-01')
        return {}

    def do_domain_members(self, b):
        _need(b, 'domain')
        with self.store.lock:
            return {'members': list(self.store.members[b['domain'].lower()]),
                    'admins': list(self.store.admins[b['domain'].lower()])}

    def do_files_put(self, b):
        """A file of the vendor's file server, served by GET at `path`: the
        bytes of dataB64, or with `zipMember` a zip archive holding them under
        that name. -> {dataB64: the bytes served}"""
        _need(b, 'path', 'dataB64')
        data = base64.b64decode(b['dataB64'])
        if b.get('zipMember'):
            out = io.BytesIO()
            with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
                z.writestr(b['zipMember'], data)
            data = out.getvalue()
        with self.store.lock:
            self.store.static_files[b['path']] = data
        return {'dataB64': base64.b64encode(data).decode('ascii')}

    def do_user_add(self, b):
        user = self.store.add_user(b)
        return {'userid': user.userid, 'talkid': user.talkid}

    def do_session_open(self, b):
        _need(b, 'userid')
        user = self.store.user(b['userid'])
        if user is None:
            raise StoreError('unknown user %s' % b['userid'])
        return self.store.open_session(user, b.get('stid'), b.get('sesskey'), b.get('ticket')).as_json()

    def do_session_close(self, b):
        _need(b, 'talkid', 'stid')
        return {'closed': self.store.close_session(b['talkid'], b['stid'])}

    def do_room_add(self, b):
        _need(b, 'rmid', 'members')
        with self.store.lock:
            self.store.rooms[b['rmid']] = b['members']
        return {}

    def do_gw_set(self, b):
        """The groupware's answers: mailCount, menus (the "menu" entries),
        checkedIn, attendPage (HTML); keys not given stay."""
        with self.store.lock:
            for key in ('mailCount', 'menus', 'checkedIn', 'attendPage'):
                if key in b:
                    self.store.groupware[key] = b[key]
        return {}

    def do_chart_get(self, b):
        """The domain's last organisation chart announcement. -> {msg?}"""
        _need(b, 'domain')
        with self.store.lock:
            chart = self.store.charts.get(b['domain'].lower())
        return {'msg': chart} if chart is not None else {}

    def do_company_seed(self, b):
        """A large company in one call (company.py): its domain, a custom chart
        announced by the administrator to the user who signs in (person 0), and
        an account with profile and presence for every person who has one.
        Every account signs in with the same code and password.
        -> {userid, talkid, authcode, password, domain, company (the top
            department's name), people, accounts, online, onlineOthers,
            departments, chartNodes, ocver, fileurl}"""
        domain = str(b.get('domain', 'hanbit.example')).lower()
        me = str(b.get('userid', 'kim.minsu@' + domain))
        code, password = str(b.get('authcode', '24680')), str(b.get('password', ''))
        version = int(b.get('ocver', 1))
        if me.rpartition('@')[2].lower() != domain:
            raise StoreError('the user who signs in belongs to the company\'s domain')
        with self.store.lock:
            if domain in self.store.companies:
                raise StoreError('a company of %s is seeded already' % domain)
        try:
            company = Company(domain, int(b.get('people', 50000)), me, int(b.get('fanOut', 4)),
                              int(b.get('levels', 4)))
        except ValueError as e:
            raise StoreError(str(e)) from None
        accounts = company.accounts()
        self.store.add_domain(domain)
        for p in accounts:
            self.store.add_user({'userid': p.userid, 'talkid': p.talkid, 'password': password, 'authcode': code,
                                 'name': p.name, 'state': p.state, 'profile': p.profile_entry()})
        me_talk = accounts[0].talkid
        with self.store.lock:
            self.store.companies[domain] = {'me': me_talk, 'others': [p.talkid for p in accounts[1:]], 'next': 0}
        chart = company.chart(version)
        msgid = 'COMPANY-OC%d' % version
        text = json.dumps(chart, ensure_ascii=False, separators=(',', ':')).encode('utf-8')
        fileurl = self._seed_file(msgid, ADMIN_TALKID, 'org.json', text)
        self.store.publish({'mcmd': 'imsg', 'scmd': 'oc', 'id': msgid, 'from': ADMIN_TALKID, 'stid': 'ADMIN',
                            'ver': 2, 'to': '%s#%s' % (me_talk, me), 'ocver': version, 'fileurl': fileurl})
        return dict(self._company_online(domain), userid=me, talkid=me_talk, authcode=code, password=password,
                    domain=domain, company=COMPANY_NAME, people=len(company.people), accounts=len(accounts),
                    departments=len(company.departments), chartNodes=len(chart['oclist']), ocver=version,
                    fileurl=fileurl)

    def do_company_presence(self, b):
        """`count` colleagues of the seeded company change presence at once:
        the next ones (round the company, from where the last call stopped;
        never the user who signs in) whose device is not yet `online` take
        `state` (default ONLINE or OFFLINE). As each colleague's own client
        would publish it, the server pushes a "pa" notice of the state sync to
        the domain after each change ("pushes": "each"), or once after all
        ("one"), or not at all ("none").
        -> {changed: [talk ids], online, onlineOthers}"""
        _need(b, 'count', 'online')
        domain = str(b.get('domain', 'hanbit.example')).lower()
        online = bool(b['online'])
        state = int(b.get('state', ONLINE if online else OFFLINE))
        pushes = b.get('pushes', 'each')
        if bool(state & 1) != online:
            raise StoreError('state %d is not %s' % (state, 'online' if online else 'offline'))
        if pushes not in ('each', 'one', 'none'):
            raise StoreError('pushes is "each", "one" or "none"')
        changed = []
        with self.store.lock:
            company = self.store.companies.get(domain)
            if company is None:
                raise StoreError('no company of %s is seeded' % domain)
            others, start, looked = company['others'], company['next'], 0
            while len(changed) < int(b['count']) and looked < len(others):
                talkid = others[(start + looked) % len(others)]
                looked += 1
                if bool(self.store.states[talkid][1] & 1) != online:
                    changed.append(talkid)
            company['next'] = (start + looked) % max(1, len(others))
        for talkid in changed:
            self.store.set_state(talkid, state)
            if pushes == 'each':
                self.notifier.push_domain(domain, {'notitype': 'pa', 'synctype': 2})
        if pushes == 'one' and changed:
            self.notifier.push_domain(domain, {'notitype': 'pa', 'synctype': 2})
        return dict(self._company_online(domain), changed=changed)

    def do_company_profiles(self, b):
        """`count` colleagues of the seeded company rename themselves at once:
        the next ones (round the company, from where the last call stopped;
        never the user who signs in) take their name followed by `suffix` and
        the next profile version. The server then pushes one "pa" notice of
        the profile sync to the domain.
        -> {changed: [talk ids]}"""
        _need(b, 'count')
        domain = str(b.get('domain', 'hanbit.example')).lower()
        suffix = str(b.get('suffix', ' *'))
        with self.store.lock:
            company = self.store.companies.get(domain)
            if company is None:
                raise StoreError('no company of %s is seeded' % domain)
            others, start = company['others'], company.get('nextProfile', 0)
            changed = [others[(start + i) % len(others)] for i in range(min(int(b['count']), len(others)))]
            company['nextProfile'] = (start + len(changed)) % max(1, len(others))
            for talkid in changed:
                entry = json.loads(json.dumps(self.store.profiles[talkid][1]))
                profile = entry['fprofile']
                profile['pname'] += suffix
                profile['pver'] = int(profile.get('pver', 0)) + 1
                self.store.set_profile(talkid, entry)
        self.notifier.push_domain(domain, {'notitype': 'pa', 'synctype': 1})
        return {'changed': changed}

    def _company_online(self, domain):
        """The company's accounts online: all of them, and those other than the user who signs in."""
        with self.store.lock:
            company = self.store.companies[domain]
            others = sum(1 for t in company['others'] if self.store.states[t][1] & 1)
            return {'online': others + (self.store.states[company['me']][1] & 1), 'onlineOthers': others}

    def do_msg_inject(self, b):
        _need(b, 'msg')
        date, seqs, duplicate, common, copies = self.store.publish(b['msg'])
        if b.get('notify', True) and not duplicate:
            if common is not None:
                for stored in copies:
                    self.notifier.push_domain(common, {'notitype': 'al', 'msglist': [stored]})
            else:
                for talkid in seqs:
                    self.notifier.push(talkid, {'notitype': 'im'})
        return {'date': date, 'seq': seqs, 'duplicate': duplicate}

    def do_msg_fill(self, b):
        """Bulk data for load tests: publishes `count` copies of `msg` without
        notifications, the n-th with id "<id>.<n>" and body "<body><n>" (the
        template's body, if any, followed by n). `msg` may be a list of
        templates, taken in turn (rooms whose texts come mixed).
        -> {seq: {talkid: last seq}}"""
        _need(b, 'msg', 'count')
        seqs = {}
        templates = b['msg'] if isinstance(b['msg'], list) else [b['msg']]
        for n in range(int(b['count'])):
            template = templates[n % len(templates)]
            msg = dict(template, id='%s.%d' % (template.get('id', 'FILL'), n),
                       body='%s%d' % (template.get('body', ''), n))
            seqs.update(self.store.publish(msg)[1])
        return {'seq': seqs}

    def do_common_inject(self, b):
        _need(b, 'domain', 'msg')
        seq, stored = self.store.add_common(b['domain'], b['msg'])
        if b.get('notify', True):
            self.notifier.push_domain(b['domain'].lower(), {'notitype': 'al', 'msglist': [stored]})
        return {'seq': seq}

    def _table(self, b):
        _need(b, 'tbl')
        if b['tbl'] == 'im':
            _need(b, 'talkid')
            return self.store.table(talkid=b['talkid'])
        _need(b, 'domain')
        return self.store.table(domain=b['domain'])

    def do_table_get(self, b):
        table = self._table(b)
        with self.store.lock:
            return {'seq': table.seq, 'messages': [m for _, m in table.messages]}

    def do_table_reset(self, b):
        """The table starts again, empty: a server whose store was reset."""
        table = self._table(b)
        with self.store.lock:
            table.seq = 0
            table.messages.clear()
        return {'seq': 0}

    def do_indv_get(self, b):
        _need(b, 'talkid')
        update, categories = self.store.indv_state(b['talkid'])
        return {'update': update, 'categories': categories}

    def do_thumb_seed(self, b):
        """A profile thumbnail as another client would have uploaded it. -> {url}"""
        _need(b, 'dataB64')
        data = base64.b64decode(b['dataB64'])
        number, path = self.store.new_file_path()
        with open(path, 'wb') as f:
            f.write(data)
        self.store.add_file(number, {'path': path, 'size': len(data),
                                     'sha256': hashlib.sha256(data).hexdigest()})
        return {'url': self.http.base_url() + '/thumb/%d' % number}

    def do_emoticon_set(self, b):
        """The emoticon list the server offers: entries {dir, name, desc, ...}
        served as given; an entry's "dataB64" (left out of the list) is its
        picture, and an entry without one answers 404 when fetched."""
        _need(b, 'list')
        with self.store.lock:
            self.store.emoticons = [{k: v for k, v in e.items() if k != 'dataB64'}
                                    if isinstance(e, dict) else e for e in b['list']]
            self.store.emoticon_images = {
                (e.get('dir'), e.get('name')): base64.b64decode(e['dataB64'])
                for e in b['list'] if isinstance(e, dict) and 'dataB64' in e}
        return {}

    def do_profile_set(self, b):
        _need(b, 'talkid', 'profile')
        return {'date': self.store.set_profile(b['talkid'], b['profile'])}

    def do_state_set(self, b):
        _need(b, 'talkid', 'state')
        return {'date': self.store.set_state(b['talkid'], b['state'])}

    def do_script_add(self, b):
        _need(b, 'path')
        script = {k: v for k, v in b.items() if k not in ('path', 'count')}
        self.store.add_script(b['path'], script, int(b.get('count', 1)))
        return {}

    def do_script_left(self, b):
        """The scripts no request took (those marked "optional" aside).
        -> {scripts: [{path, script, left}]}"""
        return {'scripts': self.store.untaken_scripts()}

    def do_script_clear(self, b):
        with self.store.lock:
            self.store.scripts.clear()
            self.store.ws_scripts.clear()
        return {}

    def do_ws_script(self, b):
        script = {k: v for k, v in b.items() if k != 'count'}
        with self.store.lock:
            for _ in range(max(1, int(b.get('count', 1)))):
                self.store.ws_scripts.append(dict(script))
        return {}

    def do_ws_push(self, b):
        _need(b, 'talkid')
        if 'notification' not in b and 'payloadB64' not in b:
            raise StoreError('a push needs "notification" or "payloadB64"')
        return {'delivered': self.notifier.push(b['talkid'], b.get('notification'), b.get('stid'),
                                                options=b)}

    def do_ws_wait(self, b):
        _need(b, 'talkid')
        return {'connected': self.store.wait_conn(b['talkid'], b.get('stid'),
                                                  b.get('timeoutMs', 5000) / 1000.0)}

    def do_ws_drop(self, b):
        _need(b, 'talkid')
        conns = self.store.conns(b['talkid'], b.get('stid'))
        for c in conns:
            c.drop(reset=b.get('mode') == 'reset')
        return {'dropped': len(conns)}

    def do_log_get(self, b):
        entries = self.store.log_entries(int(b.get('since', 0)), b.get('path'))
        return {'entries': entries, 'next': self.store.log_counter + 1}

    def do_log_wait(self, b):
        _need(b, 'path')
        entries = self.store.wait_log(b['path'], int(b.get('count', 1)), int(b.get('since', 0)),
                                      b.get('timeoutMs', 5000) / 1000.0)
        return {'entries': entries, 'next': self.store.log_counter + 1}

    def do_ids_bad(self, b):
        with self.store.lock:
            return {'ids': list(self.store.bad_ids)}

    def do_log_clear(self, b):
        with self.store.lock:
            self.store.log.clear()
        return {}

    def do_file_seed(self, b):
        _need(b, 'msgid', 'writertalkid', 'name', 'dataB64')
        return {'fileurl': self._seed_file(b['msgid'], b['writertalkid'], b['name'],
                                           base64.b64decode(b['dataB64']), b.get('secret', ''))}

    def _seed_file(self, msgid, writer, name, plain, secret=''):
        """Stores a file as its writer would have uploaded it; its download URL."""
        key = wc.file_key(writer, msgid, secret)
        data = wc.file_transform(plain, key, self.store.cfg('fileXorByte'), decrypt=False)
        number, path = self.store.new_file_path()
        with open(path, 'wb') as f:
            f.write(data)
        self.store.add_file(number, {'path': path, 'msgid': msgid, 'name': name, 'owner': writer,
                                     'size': len(data), 'sha256': hashlib.sha256(data).hexdigest()})
        return self.http.base_url() + '/file/get/%d' % number

    def do_file_get(self, b):
        _need(b, 'fileurl')
        try:
            number = int(b['fileurl'].rstrip('/').rsplit('/', 1)[1])
        except (IndexError, ValueError):
            raise StoreError('not a file URL of this server') from None
        info = self.store.file(number)
        if info is None:
            raise StoreError('no file %d' % number)
        out = {k: info[k] for k in ('name', 'msgid', 'size', 'sha256', 'owner', 'filetype') if k in info}
        if 'talkpart' in b:
            key = wc.file_key(b['talkpart'], b.get('msgid', info.get('msgid', '')), b.get('secret', ''))
            cipher = wc.FileCipher(key, self.store.cfg('fileXorByte'), decrypt=True)
            digest, small = hashlib.sha256(), []
            with open(info['path'], 'rb') as f:
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    plain = cipher.feed(piece)
                    digest.update(plain)
                    if info['size'] <= 1 << 20:
                        small.append(plain)
            tail = cipher.finish()
            digest.update(tail)
            out['plainSha256'] = digest.hexdigest()
            if info['size'] <= 1 << 20:
                out['plainB64'] = base64.b64encode(b''.join(small) + tail).decode()
        return out

    def do_gateway_code(self, b):
        _need(b, 'userid')
        with self.store.lock:
            for sessid, login in reversed(list(self.store.logins.items())):
                if login['userid'].lower() == b['userid'].lower():
                    return {'authcode': login['code'], 'sessid': sessid}
        raise StoreError('no login in progress for %s' % b['userid'])

    def do_crypto_open(self, b):
        """Opens a Base64url random-IV container: under `key` (16 characters)
        or under the key derived from `keyText`. -> {plain}"""
        _need(b, 'text')
        key = b['key'] if 'key' in b else wc.derive_key(b.get('keyText', ''))
        try:
            return {'plain': wc.unseal_text(b['text'], key)}
        except wc.WireError as e:
            raise StoreError('does not open: %s' % e) from None

    def do_config_set(self, b):
        self.store.set_config(b)
        return {}

    def do_state_save(self, b):
        """Saves the server's state to its data dir for a restart (--load-state). -> {path}"""
        path = os.path.join(self.store.data_dir, 'state.pickle')
        self.store.save_state(path)
        return {'path': path}

    def do_shutdown(self, b):
        self.stop_event.set()
        return {}


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, control, port=0):
        self.control = control
        super().__init__(('127.0.0.1', port), ControlHandler)

    @property
    def port(self):
        return self.server_address[1]


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        raw = self.rfile.read(length) if length else b'{}'
        try:
            body = json.loads(raw or b'{}')
            if not isinstance(body, dict):
                raise StoreError('the body must be a JSON object')
            status, reply = 200, self.server.control.call(self.path, body)
        except (StoreError, ValueError, TypeError, KeyError) as e:
            status, reply = 400, {'error': str(e)}
        except Exception:
            status, reply = 500, {'error': traceback.format_exc()}
        data = json.dumps(reply, ensure_ascii=False).encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', 'application/json; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)


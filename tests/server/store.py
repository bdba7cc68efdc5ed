"""What the stand-in server keeps: domains, users, sessions, message tables,
profiles and states with change dates, stored files, the request log and the
scripted faults. One lock guards it all; a condition wakes waiters of the log
and of WebSocket connections."""

import bisect
import collections
import datetime
import itertools
import os
import pickle
import secrets
import string
import threading
import time

from wirecrypto import derive_key, sha256_b64url

DEFAULT_CONFIG = {
    'authWindowSec': 300,   # accepted drift of the Authenticator's time
    'pageSize': 50,         # messages or profiles per sync batch
    'autoNotify': True,     # push "im"/"al" notifications on publish
    'fileXorByte': 0x5A,    # XOR constant of a file's partial last block
    'wsPushHoldMs': 100,    # no frame follows the 101 sooner than this
    'talkhost': '127.0.0.1',
    'codeTtlSec': 180,      # life of an e-mailed login code
    'newDeviceHistory': False,  # a new device's private sync starts at 0, not at the table's end
    'filePieces': [],       # byte counts file downloads are written in, cycled (empty: 64 KiB)
    'filePieceDelayMs': 0,  # pause after each piece, so the client reads them one by one
    'msgDateShiftSec': 0,   # added to the date of every published message (a sender's clock off by that much)
    'clockShiftSec': 0,     # the server's clock off from this machine's by that much (a client's clock off
                            # the other way); set before anything is stamped, so its dates stay in order
}

# The system account that publishes the organisation charts.
ADMIN_TALKID = '0000'

KEY_ALPHABET = string.ascii_letters + string.digits + '-_'


def random_text(n, alphabet=KEY_ALPHABET):
    return ''.join(secrets.choice(alphabet) for _ in range(n))


def msg_id_in_shape(mid, talkid):
    head = 'ID' + talkid
    if not isinstance(mid, str) or not talkid or len(mid) != len(head) + 18 or not mid.startswith(head):
        return False
    stamp, digit = mid[len(head):-1], mid[-1]
    if not (stamp.isascii() and stamp.isdigit()) or digit not in '012345678':
        return False
    try:
        datetime.datetime.strptime(stamp[:14], '%Y%m%d%H%M%S')
    except ValueError:
        return False
    return True


def talk_of(talk_user_id):
    return talk_user_id.split('#', 1)[0]


def domain_of(user_id):
    return user_id.split('@', 1)[1].lower() if '@' in user_id else ''


def json_holds(value, pattern):
    """True when `value` holds `pattern`: each key of an object pattern with a
    value that holds the pattern's, anything else equal."""
    if isinstance(pattern, dict):
        return isinstance(value, dict) and all(k in value and json_holds(value[k], v) for k, v in pattern.items())
    return value == pattern


class StoreError(Exception):
    """A control request that cannot be carried out."""


class User:
    def __init__(self, userid, talkid, password='', legacy=0, authcode='123456', name='',
                 preregi=0):
        self.userid = userid
        self.talkid = talkid
        self.password = password
        self.legacy = legacy
        self.authcode = authcode
        self.name = name
        self.preregi = preregi

    @property
    def domain(self):
        return domain_of(self.userid)


class Session:
    def __init__(self, user, stid, sesskey, ticket):
        self.user = user
        self.stid = stid
        self.sesskey = sesskey
        self.ticket = ticket

    def as_json(self):
        return {'userid': self.user.userid, 'talkid': self.user.talkid, 'stid': self.stid,
                'sesskey': self.sesskey, 'ticket': self.ticket}


class Table:
    """One message table: messages in order of their growing sequence numbers."""

    def __init__(self):
        self.seq = 0
        self.messages = []  # (seq, message)

    def append(self, msg):
        self.seq += 1
        stored = dict(msg)
        stored['seq'] = self.seq
        self.messages.append((self.seq, stored))
        return self.seq, stored

    def after(self, seq, limit):
        start = bisect.bisect_right(self.messages, seq, key=lambda entry: entry[0])
        found = [m for _, m in self.messages[start:start + limit + 1]]
        return found[:limit], len(found) > limit


class ChangeLog:
    """The users of one domain in the order of their last change. Change
    dates only grow, so a change is appended, and the changes after a date
    are a tail found by bisection: a sync of tens of thousands of users pages
    without sorting them all for every page. An entry that a later change of
    the same user made stale is skipped, and dropped once they pile up."""

    def __init__(self):
        self.entries = []  # (date, talk id), dates growing
        self.latest = {}   # talk id -> the date of its last change

    def note(self, talkid, date):
        self.latest[talkid] = date
        self.entries.append((date, talkid))
        if len(self.entries) > 2 * len(self.latest) + 64:
            self.entries = [e for e in self.entries if self.latest[e[1]] == e[0]]

    def after(self, since, limit):
        """The talk ids changed after `since` (all when empty), at most
        `limit` of them with their dates, and whether more follow."""
        start = bisect.bisect_right(self.entries, since, key=lambda e: e[0]) if since else 0
        found = []
        for date, talkid in itertools.islice(self.entries, start, None):
            if self.latest[talkid] != date:
                continue
            if len(found) == limit:
                return found, True
            found.append((date, talkid))
        return found, False


class Store:
    def __init__(self, data_dir, config=None):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.data_dir = data_dir
        self.config = dict(DEFAULT_CONFIG)
        if config:
            self.set_config(config)
        self.domains = {}
        self.users = {}           # lower-case user id -> User
        self.users_by_talk = {}   # talk id -> User
        self.sessions = {}        # (talk id, stid) -> Session
        self.logins = {}          # temporary session id -> login state
        self.rooms = {}           # room id -> member list text
        self.im = collections.defaultdict(Table)   # talk id -> private table
        self.al = collections.defaultdict(Table)   # domain -> common table
        self.published = {}       # message id -> server date
        self.bad_ids = []         # published ids outside the protocol's shape
        self.charts = {}          # domain -> the administrator's last chart announcement
        self.profiles = {}        # talk id -> (date, profile)
        self.states = {}          # talk id -> (date, state number)
        self.grants = {}          # authid -> file authorisation
        self.files = {}           # file number -> stored file
        self.file_counter = 0
        self.stid_counter = 0
        self.log = []
        self.log_counter = 0
        self.scripts = collections.defaultdict(collections.deque)
        self.requests_seen = collections.Counter()  # path -> requests so far, for "after"
        self.ws_scripts = collections.deque()
        self.ws_conns = []        # live WebSocket connections
        self.indv = {}            # talk id -> {'update': text, 'categories': {catid: category}}
        self.emoticons = []       # the emoticon list as served, in order
        self.emoticon_images = {} # (dir, name) -> picture bytes
        # The organisation's groupware: a mail count, per-menu counts,
        # whether the user has checked in today and the attendance page.
        self.groupware = {'mailCount': 0, 'menus': [], 'checkedIn': False, 'attendPage': ''}
        # Domain administration: the registered users of each domain in the
        # order they came (e-mail -> registration date) and its administrators.
        self.members = collections.defaultdict(dict)      # domain -> {userid: date}
        self.admins = collections.defaultdict(list)       # domain -> [userid]
        # The vendor's file server: release manifests and packages by path.
        self.static_files = {}                            # path -> bytes
        # Seeded companies (control /company/seed): domain -> {'me': the talk id
        # of the user who signs in, 'others': the other accounts' talk ids,
        # 'next': where the next presence change starts among them}.
        self.companies = {}
        self._last_stamp = None
        self._index_users()

    def _index_users(self):
        """What the syncs and pushes find by domain: each domain's talk ids and
        its users' profile and state changes in date order. Kept up to date
        with every change, and made again from the users, profiles and states
        when a saved state is loaded."""
        self.talks_by_domain = collections.defaultdict(set)
        self.profile_log = collections.defaultdict(ChangeLog)  # domain -> its profile changes
        self.state_log = collections.defaultdict(ChangeLog)    # domain -> its state changes
        for user in self.users.values():
            self.talks_by_domain[user.domain].add(user.talkid)
        for kept, log in ((self.profiles, self.profile_log), (self.states, self.state_log)):
            for date, talkid in sorted((d, t) for t, (d, _) in kept.items()):
                self._note_change(log, talkid, date)

    def _note_change(self, log, talkid, date):
        user = self.users_by_talk.get(talkid)
        if user is not None:
            log[user.domain].note(talkid, date)

    # -- state snapshot ---------------------------------------------------

    # What a restarted server does not take over: locks, live connections,
    # the request log and scripted faults.
    _NOT_IN_SNAPSHOT = ('lock', 'changed', 'data_dir', 'log', 'log_counter', 'scripts', 'requests_seen',
                        'ws_scripts', 'ws_conns', 'talks_by_domain', 'profile_log', 'state_log')

    def save_state(self, path):
        """Writes everything the server keeps to `path` (a pickle, read only by
        load_state of this server), replacing the file in one step."""
        with self.lock:
            state = {k: v for k, v in vars(self).items() if k not in self._NOT_IN_SNAPSHOT}
            with open(path + '.tmp', 'wb') as f:
                pickle.dump(state, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(path + '.tmp', path)

    def load_state(self, path):
        with open(path, 'rb') as f:
            state = pickle.load(f)
        with self.lock:
            vars(self).update(state)
            self._index_users()

    # -- configuration ----------------------------------------------------

    def set_config(self, values):
        with self.lock:
            for k, v in values.items():
                if k not in DEFAULT_CONFIG:
                    raise StoreError('unknown setting %s' % k)
                if k == 'fileXorByte' and (type(v) is not int or not 0 <= v <= 255):
                    raise StoreError('fileXorByte must be a number 0..255, not %r' % (v,))
                self.config[k] = v

    def cfg(self, key):
        with self.lock:
            return self.config[key]

    # -- dates ------------------------------------------------------------

    def stamp(self):
        """A server date ("yyyy-mm-dd hh:nn:ss.zzz 00000"), local time,
        strictly later than the previous one so change dates can page."""
        with self.lock:
            now = datetime.datetime.now() + datetime.timedelta(seconds=self.config['clockShiftSec'])
            now = now.replace(microsecond=now.microsecond // 1000 * 1000)
            if self._last_stamp is not None and now <= self._last_stamp:
                now = self._last_stamp + datetime.timedelta(milliseconds=1)
            self._last_stamp = now
            return now.strftime('%Y-%m-%d %H:%M:%S.') + '%03d 00000' % (now.microsecond // 1000)

    @staticmethod
    def shifted(stamp, seconds):
        """A server date moved by `seconds` (the stamps themselves stay in order)."""
        if not seconds:
            return stamp
        when = datetime.datetime.strptime(stamp[:23], '%Y-%m-%d %H:%M:%S.%f') + datetime.timedelta(seconds=seconds)
        return when.strftime('%Y-%m-%d %H:%M:%S.') + '%03d' % (when.microsecond // 1000) + stamp[23:]

    # -- domains, users, sessions ------------------------------------------

    def add_domain(self, name, broadcast=0):
        with self.lock:
            self.domains[name.lower()] = {'broadcast': broadcast}

    def add_user(self, spec):
        with self.lock:
            userid, talkid = spec.get('userid', ''), spec.get('talkid', '')
            if '@' not in userid or not talkid:
                raise StoreError('a user needs an e-mail userid and a talkid')
            user = User(userid, talkid, spec.get('password', ''), int(spec.get('legacy', 0)),
                        spec.get('authcode', '123456'), spec.get('name', ''), int(spec.get('preregi', 0)))
            if user.domain not in self.domains:
                self.domains[user.domain] = {'broadcast': 0}
            self.users[userid.lower()] = user
            self.members[user.domain].setdefault(userid.lower(), datetime.date.today().isoformat())
            self.users_by_talk[talkid] = user
            self.talks_by_domain[user.domain].add(talkid)
            profile = dict(spec.get('profile', {}))
            profile.setdefault('username', user.name)
            profile.setdefault('userid', userid)
            self.set_profile(talkid, profile)
            self.set_state(talkid, int(spec.get('state', 0)))
            return user

    def user(self, userid):
        with self.lock:
            return self.users.get(userid.lower())

    def open_session(self, user, stid=None, sesskey=None, ticket=None):
        with self.lock:
            if stid is None:
                self.stid_counter += 1
                stid = 'ST%04d' % self.stid_counter
            s = Session(user, stid, sesskey or random_text(16), ticket or random_text(32))
            self.sessions[(user.talkid, stid)] = s
            return s

    def session(self, talkid, stid):
        with self.lock:
            return self.sessions.get((talkid, stid))

    def close_session(self, talkid, stid):
        with self.lock:
            return self.sessions.pop((talkid, stid), None) is not None

    def sessions_of(self, talkid):
        with self.lock:
            return [s for (t, _), s in self.sessions.items() if t == talkid]

    # -- messages -----------------------------------------------------------

    def recipients(self, msg):
        """Talk ids whose private table receives a published room message."""
        to = msg.get('to', '') if isinstance(msg.get('to', ''), str) else ''
        if to.startswith('*@'):
            dom = to[2:].lower()
            talks = [u.talkid for u in self.users.values() if u.domain == dom]
        else:
            parts = [p for p in to.split(';') if p]
            if not parts and msg.get('rmid') in self.rooms:
                parts = [p for p in self.rooms[msg['rmid']].split(';') if p]
            talks = [talk_of(p) for p in parts]
        sender = talk_of(msg.get('from', '')) if isinstance(msg.get('from', ''), str) else ''
        result = []
        for t in ([sender] if sender else []) + talks:
            if t and t not in result:
                result.append(t)
        return result

    def publish(self, msg):
        """Stores a published message. Returns (date, {talk id: seq}, duplicate,
        common domain or None, stored copies)."""
        with self.lock:
            mid = msg.get('id')
            if isinstance(mid, str) and mid in self.published:
                return self.published[mid], {}, True, None, []
            date = self.shifted(self.stamp(), self.config['msgDateShiftSec'])
            msg = dict(msg)
            msg['date'] = date
            seqs, copies, common = {}, [], None
            if msg.get('mcmd') == 'bmsg':
                sender = self.users_by_talk.get(talk_of(msg.get('from', '')))
                common = sender.domain if sender else domain_of(msg.get('from', ''))
                seq, stored = self.al[common].append(msg)
                seqs[common] = seq
                copies.append(stored)
            else:
                for t in self.recipients(msg):
                    seq, stored = self.im[t].append(msg)
                    seqs[t] = seq
                    copies.append(stored)
                    if msg.get('scmd') == 'oc' and talk_of(msg.get('from', '')) == ADMIN_TALKID \
                            and t in self.users_by_talk:
                        self.charts[self.users_by_talk[t].domain] = msg
            if isinstance(mid, str) and mid:
                self.published[mid] = date
            return date, seqs, False, common, copies

    def check_msg_id(self, msg):
        """Notes a published message whose id is not "ID", the sender's talk
        id, 17 digits of a valid local time and one digit 0 to 8. A chart's
        announcement ("ocp") carries the chart file's id in its place."""
        if msg.get('scmd') == 'ocp':
            return
        mid, talkid = msg.get('id'), talk_of(msg.get('from', ''))
        if not msg_id_in_shape(mid, talkid):
            with self.lock:
                self.bad_ids.append({'id': mid, 'from': talkid, 'scmd': msg.get('scmd')})

    @staticmethod
    def is_chart_request(msg):
        """A client's request for its domain's chart, addressed to the administrator."""
        return msg.get('mcmd') == 'bmsg' and msg.get('scmd') == 'oc' and msg.get('to') == ADMIN_TALKID

    def answer_chart_request(self, user, talk_user_id):
        """Puts the domain's last chart announcement, addressed to the asking
        user, into the user's private table. Returns its sequence number, or
        None when the domain has no chart."""
        with self.lock:
            chart = self.charts.get(user.domain)
            if chart is None:
                return None
            seq, _ = self.im[user.talkid].append(dict(chart, to=talk_user_id, date=self.stamp()))
            return seq

    def add_common(self, domain, msg):
        with self.lock:
            msg = dict(msg)
            msg.setdefault('date', self.stamp())
            return self.al[domain.lower()].append(msg)

    def table(self, talkid=None, domain=None):
        with self.lock:
            return self.im[talkid] if talkid is not None else self.al[domain.lower()]

    # -- profiles and states ------------------------------------------------

    def set_profile(self, talkid, profile):
        """A profile entry; an "fstate" in it is the user's presence, kept
        with the states so that every entry carries the current one."""
        with self.lock:
            date = self.stamp()
            p = dict(profile)
            p['ftalkid'] = talkid
            if 'fstate' in p:
                self.set_state(talkid, p.pop('fstate'))
            self.profiles[talkid] = (date, p)
            self._note_change(self.profile_log, talkid, date)
            return date

    def set_state(self, talkid, state):
        with self.lock:
            date = self.stamp()
            self.states[talkid] = (date, int(state))
            self._note_change(self.state_log, talkid, date)
            return date

    def in_domain(self, talkid, domain):
        with self.lock:
            return talkid in self.talks_by_domain.get(domain, ())

    def profile_changes(self, domain, since, limit):
        """Profile entries changed after `since`, each carrying the user's
        current presence in "fstate" (the state sync's number)."""
        with self.lock:
            rows, more = self.profile_log[domain].after(since, limit)
            entries = []
            for d, t in rows:
                entry = dict(self.profiles[t][1])
                if t in self.states:
                    entry['fstate'] = self.states[t][1]
                entries.append((d, entry))
            return entries, more

    def state_changes(self, domain, since, limit):
        with self.lock:
            rows, more = self.state_log[domain].after(since, limit)
            return [(d, t, self.states[t][1]) for d, t in rows], more

    # -- per-user settings -----------------------------------------------------

    def indv_state(self, talkid):
        """The user's overall update value ('' when nothing is stored) and
        categories, in the order they were first stored."""
        with self.lock:
            state = self.indv.get(talkid)
            if state is None:
                return '', []
            return state['update'], [dict(c) for c in state['categories'].values()]

    def indv_update(self, talkid, category):
        """Stores one category as sent; returns the new overall update value."""
        with self.lock:
            state = self.indv.setdefault(talkid, {'update': '', 'categories': {}})
            state['categories'][category['catid']] = dict(category)
            state['update'] = self.stamp()
            return state['update']

    # -- files ----------------------------------------------------------------

    def grant(self, kind, session):
        with self.lock:
            g = {'kind': kind, 'authid': random_text(20), 'authkey': random_text(24),
                 'authsesskey': random_text(16), 'talkid': session.user.talkid,
                 'stid': session.stid, 'used': False}
            self.grants[g['authid']] = g
            return g

    def take_grant(self, authid, authkey, kinds):
        """The unused grant of those values, marked used; None when there is none."""
        with self.lock:
            g = self.grants.get(authid or '')
            if not g or g['used'] or g['authkey'] != authkey or g['kind'] not in kinds:
                return None
            g['used'] = True
            return g

    def new_file_path(self):
        with self.lock:
            self.file_counter += 1
            return self.file_counter, os.path.join(self.data_dir, 'file%06d.bin' % self.file_counter)

    def add_file(self, number, info):
        with self.lock:
            self.files[number] = info

    def file(self, number):
        with self.lock:
            return self.files.get(number)

    # -- request log -----------------------------------------------------------

    def log_request(self, entry):
        with self.lock:
            self.log_counter += 1
            entry['n'] = self.log_counter
            self.log.append(entry)
            self.changed.notify_all()
            return entry

    def log_update(self, entry, **values):
        with self.lock:
            entry.update(values)
            self.changed.notify_all()

    def log_read(self, entry):
        """Shows a request to the log's readers once what it carries is logged:
        a reader never meets a request whose body is still on its way."""
        with self.lock:
            entry.pop('reading', None)
            self.changed.notify_all()

    def log_entries(self, since=0, path=None):
        with self.lock:
            return [dict(e) for e in self.log if e['n'] >= since and 'reading' not in e
                    and (path is None or e['path'] == path)]

    def wait_log(self, path, count, since, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                found = [e for e in self.log
                         if e['n'] >= since and e['path'] == path and 'status' in e]
                left = deadline - time.monotonic()
                if len(found) >= count or left <= 0:
                    return [dict(e) for e in found]
                self.changed.wait(left)

    # -- scripted faults --------------------------------------------------------

    def add_script(self, path, script, count):
        """Scripts the next `count` requests of `path`; with "after", the
        first that many of them are handled as usual."""
        with self.lock:
            script = dict(script)
            script['fromRequest'] = self.requests_seen[path] + int(script.pop('after', 0))
            for _ in range(max(1, count)):
                self.scripts[path].append(dict(script))

    def take_script(self, path, query, request):
        """The first script of `path` for this request: one with a "query"
        answers only the request with that query text, one with a "match"
        only a request whose JSON holds what "match" holds."""
        with self.lock:
            seen = self.requests_seen[path]
            self.requests_seen[path] += 1
            q = self.scripts.get(path) or ()
            for script in q:
                if (script.get('query') in (None, query) and seen >= script['fromRequest']
                        and ('match' not in script or json_holds(request, script['match']))):
                    q.remove(script)
                    return script
            return None

    def take_ws_script(self):
        with self.lock:
            return self.ws_scripts.popleft() if self.ws_scripts else None

    def untaken_scripts(self):
        """The scripts no request took, but those marked "optional": one entry
        per run of equal scripts of a path (as one /script/add of a count
        makes them), with the script and how many of it are left. WebSocket
        handshake scripts are listed under the path "/noti"."""
        with self.lock:
            queues = [(path, list(q)) for path, q in self.scripts.items()]
            queues.append(('/noti', list(self.ws_scripts)))
        left = []
        for path, queue in queues:
            for script in queue:
                if script.get('optional'):
                    continue
                shown = {k: v for k, v in script.items() if k != 'fromRequest'}
                if left and left[-1]['path'] == path and left[-1]['script'] == shown:
                    left[-1]['left'] += 1
                else:
                    left.append({'path': path, 'script': shown, 'left': 1})
        return left

    # -- WebSocket connections ---------------------------------------------------

    def add_conn(self, conn):
        with self.lock:
            self.ws_conns.append(conn)
            self.changed.notify_all()

    def remove_conn(self, conn):
        with self.lock:
            if conn in self.ws_conns:
                self.ws_conns.remove(conn)
            self.changed.notify_all()

    def conns(self, talkid=None, stid=None):
        with self.lock:
            return [c for c in self.ws_conns
                    if (talkid is None or c.talkid == talkid) and (stid is None or c.stid == stid)]

    def wait_conn(self, talkid, stid, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.conns(talkid, stid):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True


def login_key(userid, secret):
    """Key of the login body: SHA-256 chain over the user id and the code or proof."""
    return derive_key(userid + sha256_b64url(secret))

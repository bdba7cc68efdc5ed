#!/usr/bin/python3
"""Seeds a running stand-in server (tests/server) with a small Korean
organisation for the local demonstration: departments, 20 users with
presence, an organisation chart with the groupware's plug-ins, an emoticon
catalogue, and a few one-to-one and group rooms with their history spread
over the last days. A new device of the demo user receives that history.

    seed_demo.py --control-port N [--http-port N] [--code DIGITS]
    seed_demo.py --control-port N --http-port N --follow-ports

With the server's HTTP port the groupware buttons also show badge counts
(the groupware's count page is the stand-in's).

Prints one JSON line: {"userid", "password", "authcode"} of the demo user
(the code is random unless given). Every user of the organisation signs in
with that code, so a second window can be another colleague.

--follow-ports is for a later run of a seeded server that may serve on other
ports: the client keeps the chart it was given, whose count page and file
are on the first run's port. When the announced chart is not served on this
HTTP port, the same chart is announced again under the next version with
this run's ports. Prints {"ocver": the version in use}."""

import argparse
import base64
import datetime
import json
import math
import secrets
import struct
import sys
import urllib.request
import zlib

DOMAIN = 'hanul.example'
# Demo users sign in with the e-mailed code only, so they have no groupware
# password: the code screen sends none.
PASSWORD = ''
ADMIN = '0000'  # the system account that publishes organisation charts

# Presence as the server keeps it: bit 0 device online, the user state above it.
OFFLINE, ONLINE, AWAY, BUSY, MEETING, CALL, EAT, IDLE = 0, 1, 3, 5, 7, 9, 11, 13

# (code, parent code, name)
DEPARTMENTS = [
    ('D00', None, '하늘정보통신'),
    ('D10', 'D00', '경영지원팀'),
    ('D20', 'D00', '개발팀'),
    ('D21', 'D20', '서버파트'),
    ('D22', 'D20', '클라이언트파트'),
    ('D30', 'D00', '영업팀'),
    ('D40', 'D00', '디자인팀'),
]

# (talk id, mail name, name, department, position, presence); the first is the demo user.
USERS = [
    ('T1001', 'kim.minsu', '김민수', 'D22', '대리', ONLINE),
    ('T1002', 'lee.younghee', '이영희', 'D22', '과장', ONLINE),
    ('T1003', 'park.jisung', '박지성', 'D21', '차장', AWAY),
    ('T1004', 'choi.yuri', '최유리', 'D21', '사원', BUSY),
    ('T1005', 'jung.woosung', '정우성', 'D20', '부장', MEETING),
    ('T1006', 'kang.haneul', '강하늘', 'D40', '팀장', ONLINE),
    ('T1007', 'cho.sujin', '조수진', 'D40', '대리', OFFLINE),
    ('T1008', 'yoon.seoyeon', '윤서연', 'D30', '과장', CALL),
    ('T1009', 'jang.donggun', '장동건', 'D30', '부장', OFFLINE),
    ('T1010', 'lim.chaewon', '임채원', 'D10', '사원', EAT),
    ('T1011', 'han.jimin', '한지민', 'D10', '팀장', ONLINE),
    ('T1012', 'oh.sehun', '오세훈', 'D21', '대리', ONLINE),
    ('T1013', 'seo.yejin', '서예진', 'D22', '사원', IDLE),
    ('T1014', 'shin.dongyup', '신동엽', 'D30', '대리', ONLINE),
    ('T1015', 'kwon.nara', '권나라', 'D40', '사원', AWAY),
    ('T1016', 'hwang.minho', '황민호', 'D00', '대표이사', OFFLINE),
    ('T1017', 'ahn.sohee', '안소희', 'D10', '대리', ONLINE),
    ('T1018', 'song.kangho', '송강호', 'D21', '과장', OFFLINE),
    ('T1019', 'hong.gildong', '홍길동', 'D30', '사원', ONLINE),
    ('T1020', 'yoo.jaesuk', '유재석', 'D22', '차장', BUSY),
]

# Rooms and what was said in them: (room id or None for one-to-one, members
# by talk id, when the talk began as (days ago, hour, minute), [(speaker talk
# id, text), ...]). One-to-one rooms are the demo user's with the other member.
# Lines of a talk follow each other a few minutes apart.
ROOMS = [
    (None, ['T1001', 'T1002'], (0, 9, 12), [
        ('T1002', '민수 씨, 오늘 배포 일정 확인하셨어요?'),
        ('T1001', '네, 오후 4시로 알고 있습니다.'),
        ('T1002', '로그인 화면 수정 건은 포함되나요?'),
        ('T1001', '네, 어제 검토 끝나서 같이 나갑니다.'),
        ('T1002', '좋아요. 배포 전에 한 번 더 확인 부탁드려요 👍'),
    ]),
    (None, ['T1001', 'T1003'], (1, 18, 40), [
        ('T1003', '서버 점검 끝나면 알려 드릴게요.'),
        ('T1001', '감사합니다! 기다리겠습니다.'),
        ('T1003', '점검 완료했습니다. 이제 접속 가능합니다.'),
    ]),
    (None, ['T1001', 'T1011'], (6, 15, 5), [
        ('T1011', '다음 주 회의실 예약은 3층 대회의실로 잡았어요.'),
        ('T1001', '확인했습니다. 감사합니다.'),
    ]),
    ('RM$T100520261201093000000', ['T1005', 'T1001', 'T1002', 'T1003', 'T1004'], (3, 10, 30), [
        ('T1005', '개발팀 주간 회의는 목요일 오전 10시입니다.'),
        ('T1004', '네, 참석하겠습니다.'),
        ('T1003', '서버파트는 장애 보고서 준비해 가겠습니다.'),
        ('T1002', '클라이언트파트는 릴리스 노트 공유드릴게요.'),
        ('T1001', '신규 기능 시연도 준비하겠습니다.'),
        ('T1005', '좋습니다. 모두 수고 많으세요.'),
    ]),
    ('RM$T100620261203120000000', ['T1006', 'T1007', 'T1010', 'T1001'], (0, 11, 41), [
        ('T1006', '오늘 점심 뭐 먹을까요? 🍜'),
        ('T1010', '회사 앞 국숫집 어떠세요?'),
        ('T1007', '좋아요!'),
        ('T1001', '12시에 로비에서 만나요.'),
    ]),
]


# -- pictures: drawn here, so the demonstration needs no image files ----------

def png(size, pixel):
    """A PNG of size x size RGBA pixels, pixel(x, y) -> (r, g, b, a)."""
    rows = b''.join(b'\x00' + bytes(c for x in range(size) for c in pixel(x, y)) for y in range(size))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 9))
            + chunk(b'IEND', b''))


def face(mood, size=60):
    """A round face: eyes and a mouth by mood (smile, laugh, wink, sad,
    surprise, angry, love, sleepy)."""
    c, r = size / 2, size / 2 - 2
    skin = (255, 96, 96) if mood == 'angry' else (255, 206, 64)
    ink = (92, 58, 20)

    def pixel(x, y):
        dx, dy = x + 0.5 - c, y + 0.5 - c
        if dx * dx + dy * dy > r * r:
            return (0, 0, 0, 0)
        ex, ey = abs(dx) - r * 0.36, dy + r * 0.22  # from the nearer eye's centre
        if mood == 'love':
            hx, hy = ex / (r * 0.2), -(ey + r * 0.05) / (r * 0.2)
            if (hx * hx + hy * hy - 1) ** 3 - hx * hx * hy ** 3 <= 0:
                return (230, 40, 80, 255)
        elif mood in ('sleepy',) or (mood == 'wink' and dx > 0) or mood == 'laugh':
            if abs(ey) < r * 0.05 and abs(ex) < r * 0.14:
                return ink + (255,)
        elif ex * ex + ey * ey < (r * (0.13 if mood == 'surprise' else 0.1)) ** 2:
            return ink + (255,)
        if mood == 'angry' and abs(ey + r * 0.2 - ex * 0.5 * (1 if dx > 0 else 1)) < r * 0.05 \
                and abs(ex) < r * 0.2:
            return ink + (255,)
        my = dy - r * 0.3  # from the mouth's centre
        if mood == 'surprise':
            if dx * dx + my * my < (r * 0.16) ** 2:
                return ink + (255,)
        elif mood == 'laugh':
            if my > -r * 0.1 and dx * dx + (my + r * 0.1) ** 2 < (r * 0.38) ** 2:
                return (150, 40, 40, 255)
        elif abs(dx) < r * 0.4:
            bend = (dx / (r * 0.4)) ** 2 * r * 0.15  # the corners go up, or down when sad
            mouth = bend - r * 0.1 if mood in ('sad', 'angry') else -bend + r * 0.05
            if mood == 'sleepy':
                mouth = 0
            if abs(my - mouth) < r * 0.05:
                return ink + (255,)
        return skin + (255,)
    return png(size, pixel)


EMOTICONS = [('smile', '웃음'), ('laugh', '크게 웃음'), ('wink', '윙크'), ('love', '사랑해요'),
             ('surprise', '놀람'), ('sad', '슬픔'), ('angry', '화남'), ('sleepy', '졸려요')]


def emoticons():
    return [{'dir': 'basic', 'name': '%s.png' % mood, 'desc': desc,
             'dataB64': base64.b64encode(face(mood)).decode('ascii')} for mood, desc in EMOTICONS]


def tile(colour, size=40):
    """A plug-in button's icon: a rounded square of one colour with a white bar."""
    def pixel(x, y):
        dx, dy = max(abs(x + 0.5 - size / 2) - size * 0.32, 0), max(abs(y + 0.5 - size / 2) - size * 0.32, 0)
        if dx * dx + dy * dy > (size * 0.14) ** 2:
            return (0, 0, 0, 0)
        if size * 0.3 < x < size * 0.7 and size * 0.44 < y < size * 0.56:
            return (255, 255, 255, 255)
        return colour + (255,)
    return base64.b64encode(png(size, pixel)).decode('ascii')


# The groupware's plug-ins: (index, caption, colour, page, mail?).
PLUGINS = [(1, '메일', (66, 133, 244), 'mail', True), (2, '전자결재', (52, 168, 83), 'approval', False),
           (3, '일정', (251, 140, 0), 'schedule', False), (4, '게시판', (142, 68, 173), 'board', False)]
# What the groupware counts for each of them.
PLUGIN_COUNTS = {'메일': 3, '전자결재': 2, '게시판': 12}
GROUPWARE = 'https://gw.%s' % DOMAIN


def groupware(chart, http_port):
    """Adds the groupware's plug-ins to the chart and, with the server's HTTP
    port, the page the badge counts come from."""
    chart['plugin'] = [{'index': index, 'icon': tile(colour), 'caption': caption,
                        'url': '%s/%s' % (GROUPWARE, page), 'reqdir': 1, 'method': 'get',
                        'isemail': 1 if mail else 0}
                       for index, caption, colour, page, mail in PLUGINS]
    if http_port:
        chart['groupware'] = {'counturl': [{'url': 'http://127.0.0.1:%d/gw/menucount?user=%%s' % http_port,
                                            'interval': 30, 'caption': PLUGINS[0][1]}]}
    return chart


def menu_counts():
    return [{'menuName': caption, 'count': PLUGIN_COUNTS.get(caption, 0), 'linkUrl': '%s/%s' % (GROUPWARE, page)}
            for _, caption, _, page, _ in PLUGINS]


def user_id(mail_name):
    return '%s@%s' % (mail_name, DOMAIN)


BY_TALK = {u[0]: u for u in USERS}


def talk_user_id(talkid):
    return '%s#%s' % (talkid, user_id(BY_TALK[talkid][1]))


def name_of(talkid):
    return BY_TALK[talkid][2]


def org_chart(version):
    """The chart document: each department, its users, then its sub-departments."""
    nodes, codes = [], {}

    def code():
        return '%06d' % (len(nodes) + 1)

    def walk(dept):
        dcode, parent, name = dept
        codes[dcode] = code()
        node = {'nt': 0, 'nc': codes[dcode], 'nn': name, 'orgid': dcode}
        if parent:
            node['pnc'] = codes[parent]
        nodes.append(node)
        for n, (talkid, mail, uname, udept, pos, _) in enumerate(USERS):
            if udept == dcode:
                nodes.append({'nt': 1, 'nc': code(), 'pnc': codes[dcode], 'nn': uname, 'userid': user_id(mail),
                              'talkid': talkid, 'pos': pos, 'tel': '02-3456-%04d' % (7000 + n),
                              'mob': '010-5555-%04d' % (1000 + n)})
        for child in DEPARTMENTS:
            if child[1] == dcode:
                walk(child)

    walk(DEPARTMENTS[0])
    return {'ocver': version, 'ocdomain': DOMAIN, 'oclist': nodes}


def said_at(began, line, now):
    """When line `line` of a talk that began at `began` was said: a few
    minutes after the one before, and never later than a minute ago."""
    days, hour, minute = began
    start = (now - datetime.timedelta(days=days)).replace(hour=hour, minute=minute, second=0, microsecond=0)
    if start > now:  # "today" has not come that far yet: the talk was yesterday
        start -= datetime.timedelta(days=1)
    when = start + datetime.timedelta(minutes=sum(2 + (3 * k) % 5 for k in range(line)))
    return min(when, now - datetime.timedelta(minutes=len(ROOMS) * 10 - line))


def messages(now):
    """Every room's history as published messages, in order, each with the
    seconds its date lies before now."""
    out = []
    for r, (rmid, members, began, lines) in enumerate(ROOMS):
        for n, (speaker, text) in enumerate(lines):
            others = [m for m in members if m != speaker]
            if rmid is None:
                peer = others[0]
                # A one-to-one room is named by the sender after its peer.
                room = talk_user_id(peer)
            else:
                room = rmid
            # Ids in the program's own form ("ID", the sender's talk id, a 17-digit time, a digit):
            # it knows a user's own messages by that prefix, so they never count as unread.
            when = said_at(began, n, now)
            msgid = 'ID%s%s%03d0' % (speaker, when.strftime('%Y%m%d%H%M%S'), r * 10 + n)
            out.append(((when - now).total_seconds(), {'mcmd': 'imsg', 'scmd': 'wr', 'id': msgid,
                        'from': talk_user_id(speaker), 'fromn': name_of(speaker),
                        'to': ';'.join(talk_user_id(m) for m in others),
                        'ton': ';'.join(name_of(m) for m in others),
                        # Another device of the sender, never the demo user's new one.
                        'stid': 'DEMO-' + speaker, 'ver': 2, 'type': 'TEXT', 'rcnt': len(others),
                        'body': text, 'rmid': room}))
    return out


def seed(call, authcode, http_port=None):
    """Seeds through `call(path, body) -> reply`; returns the demo user's login."""
    call('/config/set', {'newDeviceHistory': True})
    call('/domain/add', {'domain': DOMAIN})
    for n, (talkid, mail, name, _, _, presence) in enumerate(USERS):
        profile = {'ftype': 0, 'fstate': presence,
                   'fprofile': {'pver': 1, 'pname': name, 'userid': user_id(mail),
                                'telno': '010-5555-%04d' % (1000 + n),
                                'poffice': {'tel': '02-3456-%04d' % (7000 + n), 'ext': '%04d' % (7000 + n)}}}
        call('/user/add', {'userid': user_id(mail), 'talkid': talkid, 'password': PASSWORD, 'name': name,
                           'authcode': authcode, 'state': presence, 'profile': profile})
    call('/gw/set', {'menus': menu_counts(), 'mailCount': PLUGIN_COUNTS['메일']})
    announce_chart(call, 1, http_port, notify=False)
    # The server dates a message when it is published: each is moved back to when it was said.
    for shift, msg in messages(datetime.datetime.now()):
        call('/config/set', {'msgDateShiftSec': shift})
        call('/msg/inject', {'notify': False, 'msg': msg})
    call('/config/set', {'msgDateShiftSec': 0})
    call('/emoticon/set', {'list': emoticons()})
    return {'userid': user_id(USERS[0][1]), 'password': PASSWORD, 'authcode': authcode}


def announce_chart(call, version, http_port, notify):
    """The administrator announces the chart, with the groupware's count page
    on `http_port`, to the demo user; the file is served by the server."""
    chart = json.dumps(groupware(org_chart(version), http_port), ensure_ascii=False).encode('utf-8')
    msgid = 'DEMO-OC%d' % version
    seeded = call('/file/seed', {'msgid': msgid, 'writertalkid': ADMIN, 'name': 'org.json',
                                 'dataB64': base64.b64encode(chart).decode('ascii')})
    call('/msg/inject', {'notify': notify, 'msg': {
        'mcmd': 'imsg', 'scmd': 'oc', 'id': msgid, 'from': ADMIN, 'stid': 'ADMIN', 'ver': 2,
        'to': talk_user_id(USERS[0][0]), 'ocver': version, 'fileurl': seeded['fileurl']}})


def follow_ports(call, http_port):
    """Announces the chart again when the one announced last is not served on
    `http_port` (its file and count page were on another run's port); returns
    the chart version in use."""
    announced = call('/chart/get', {'domain': DOMAIN}).get('msg')
    if announced is None:
        return 0
    version = int(announced.get('ocver', 0))
    if str(announced.get('fileurl', '')).startswith('http://127.0.0.1:%d/' % http_port):
        return version
    announce_chart(call, version + 1, http_port, notify=True)
    return version + 1


def control_caller(port):
    def call(path, body):
        request = urllib.request.Request('http://127.0.0.1:%d%s' % (port, path),
                                         data=json.dumps(body).encode('utf-8'), method='POST',
                                         headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read() or b'{}')
    return call


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--control-port', type=int, required=True)
    parser.add_argument('--http-port', type=int)
    parser.add_argument('--code', default='%05d' % secrets.randbelow(100000))
    parser.add_argument('--follow-ports', action='store_true')
    args = parser.parse_args()
    call = control_caller(args.control_port)
    if args.follow_ports:
        if not args.http_port:
            parser.error('--follow-ports needs --http-port')
        print(json.dumps({'ocver': follow_ports(call, args.http_port)}), flush=True)
        return 0
    print(json.dumps(seed(call, args.code, args.http_port)), flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())

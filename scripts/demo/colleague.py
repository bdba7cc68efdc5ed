#!/usr/bin/python3
"""One colleague of the demo user online in the local demonstration: 이영희
signs in on a headless station (the quenza_peer program of tests/e2e), accepts
secret-room invitations and answers what the demo user writes to her.

    colleague.py --peer PROGRAM --home DIR --control-port N --http-port N --push-port N

It ends when its stdin closes (the run command holds it open while it runs),
and its station with it."""

import argparse
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request
import uuid

DEMO_USER = 'T1001'
EMAIL = 'lee.younghee@hanul.example'
# Answers in turn, after a pause a person would take.
ANSWERS = ['네, 확인했습니다!', '좋아요, 그렇게 해요 😊', '잠시만요, 회의 끝나고 답장 드릴게요.',
           '감사합니다. 오늘도 수고 많으세요!']
SECRET_GREETING = '비밀 대화방 초대 고마워요. 여기서 이야기해요 🔒'
PAUSE = 1.5


class Station:
    """The quenza_peer program: JSON commands in, replies and events out."""

    def __init__(self, program, args, env):
        self.process = subprocess.Popen([program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True, encoding='utf-8')
        self.next_id = 1
        self.replies = {}
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                item = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                if 're' in item:
                    self.replies[item['re']] = item
                elif 'event' in item:
                    self.events.append(item)
                self.cond.notify_all()
        with self.cond:
            self.events.append({'event': 'ended'})
            self.cond.notify_all()

    def command(self, cmd, **args):
        with self.cond:
            number = self.next_id
            self.next_id += 1
        self.process.stdin.write(json.dumps(dict(args, id=number, cmd=cmd), ensure_ascii=False) + '\n')
        self.process.stdin.flush()
        with self.cond:
            self.cond.wait_for(lambda: number in self.replies or not self.alive(), timeout=60)
            return self.replies.pop(number, {'ok': False})

    def next_event(self):
        with self.cond:
            self.cond.wait_for(lambda: self.events)
            return self.events.pop(0)

    def drain_message_ids(self):
        """The ids of the messages reported so far and not yet taken."""
        with self.cond:
            ids = [e.get('id') for e in self.events if e.get('event') == 'message']
            self.events = [e for e in self.events if e.get('event') != 'message']
            return ids

    def alive(self):
        return self.process.poll() is None


def control(port, path, body):
    request = urllib.request.Request('http://127.0.0.1:%d%s' % (port, path), data=json.dumps(body).encode(),
                                     method='POST', headers={'Content-Type': 'application/json'})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b'{}')


def say(text):
    print('colleague: %s' % text, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ('--peer', '--home'):
        parser.add_argument(option, required=True)
    for option in ('--control-port', '--http-port', '--push-port'):
        parser.add_argument(option, type=int, required=True)
    args = parser.parse_args()

    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    for name in ('data', 'config', 'cache', 'documents'):
        os.makedirs(os.path.join(args.home, name), mode=0o700, exist_ok=True)
    for name in ('data', 'config', 'cache'):
        env['XDG_%s_HOME' % name.upper()] = os.path.join(args.home, name)
    # Her store, downloads and emoticons go to the documents folder, which Qt
    # reads from user-dirs.dirs alone: without one it is the real ~/Documents.
    documents = os.path.join(args.home, 'documents')
    env['XDG_DOCUMENTS_DIR'] = documents
    with open(os.path.join(args.home, 'config', 'user-dirs.dirs'), 'w', encoding='utf-8') as dirs:
        dirs.write('XDG_DOCUMENTS_DIR="%s"\nXDG_DOWNLOAD_DIR="%s"\n' % (documents, documents))
    station = Station(args.peer, [EMAIL, '127.0.0.1', str(args.http_port), str(args.push_port)], env)
    # The run command closes our stdin when it ends: the station goes with us.
    threading.Thread(target=lambda: (sys.stdin.read(), station.process.kill(), os._exit(0)), daemon=True).start()

    started = station.next_event()
    if started.get('event') == 'started' and not started.get('stored'):
        station.command('requestCode')
        code = control(args.control_port, '/gateway/code', {'userid': EMAIL})['authcode']
        signed = station.command('signIn', code=code, password='', uuid=str(uuid.uuid4()).upper())
        if signed.get('result') != 0:
            say('could not sign in: %s' % signed)
            return 1
    answered, synced, turn = set(), False, 0
    while True:
        event = station.next_event()
        kind = event.get('event')
        if kind == 'ended':
            return 0
        if kind == 'synced':
            # The history comes in a burst right after the sync: it is hers already.
            time.sleep(3)
            answered.update(station.drain_message_ids())
            synced = True
            station.command('setPresence', state=0)  # online
            say('이영희 is online')
        elif kind == 'secretInvite':
            time.sleep(PAUSE)
            station.command('answerInvite', room=event['room'], fromTalkId=event['fromTalkId'],
                            fromName=event['fromName'], fromUserId=event['fromUserId'], accept=True)
        elif kind == 'secretKey' and event.get('assigned'):
            time.sleep(PAUSE)
            station.command('send', room=event['room'], text=SECRET_GREETING)
        elif kind == 'message':
            # The history she already had is not answered again.
            if event.get('id') in answered:
                continue
            answered.add(event.get('id'))
            # She answers what the demo user writes ("wr"), not the notices his
            # invitations and exits leave in the room.
            if (not synced or not str(event.get('from', '')).startswith(DEMO_USER)
                    or event.get('scmd') != 'wr'):
                continue
            station.command('markRead', room=event['room'])
            time.sleep(PAUSE)
            station.command('send', room=event['room'], text=ANSWERS[turn % len(ANSWERS)])
            turn += 1


if __name__ == '__main__':
    sys.exit(main())

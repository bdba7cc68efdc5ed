#!/usr/bin/python3
"""Stand-in messaging server for integration tests.

Binds three loopback ports chosen by the system (HTTP: REST, login gateway
and files; WebSocket push; control), prints one JSON line with them on
stdout, and serves until its stdin closes, SIGTERM, or /shutdown.

    standin_server.py [--config JSON] [--data-dir DIR] [--no-stdin-watch]
                      [--http-port N] [--ws-port N] [--control-port N]
                      [--load-state FILE]

A restart after a crash: the ports of the server before (bound with
SO_REUSEADDR) and the state it saved with /state/save in its data dir.
"""

import argparse
import json
import os
import signal
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from control import Control, ControlServer  # noqa: E402
from httpside import StandInHttpServer  # noqa: E402
from store import Store  # noqa: E402
from websock import Notifier, StandInWsServer  # noqa: E402


class StandIn:
    """The three servers over one store; start() runs them on threads."""

    def __init__(self, data_dir, config=None, ports=None, state_file=None):
        ports = ports or {}
        self.stop_event = threading.Event()
        self.store = Store(data_dir, config)
        if state_file:
            self.store.load_state(state_file)
        self.notifier = Notifier(self.store)
        self.http = StandInHttpServer(self.store, self.stop_event, self.notifier, ports.get('http', 0))
        self.ws = StandInWsServer(self.store, self.stop_event, ports.get('ws', 0))
        self.control = ControlServer(Control(self.store, self.notifier, self.http, self.stop_event),
                                     ports.get('control', 0))
        self._threads = []

    def ports(self):
        return {'http': self.http.port, 'ws': self.ws.port, 'control': self.control.port}

    def start(self):
        for server in (self.http, self.ws, self.control):
            t = threading.Thread(target=server.serve_forever, kwargs={'poll_interval': 0.05}, daemon=True)
            t.start()
            self._threads.append(t)

    def stop(self):
        self.stop_event.set()
        for conn in self.store.conns():
            conn.drop()
        stoppers = [threading.Thread(target=s.shutdown) for s in (self.http, self.ws, self.control)]
        for t in stoppers:
            t.start()
        for t in stoppers:
            t.join()
        for server in (self.http, self.ws, self.control):
            server.server_close()


def _watch_stdin(stop_event):
    """The fixture holds our stdin open; its end (also the parent's death) stops us."""
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    stop_event.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--config', default='{}')
    parser.add_argument('--data-dir')
    parser.add_argument('--no-stdin-watch', action='store_true')
    for side in ('http', 'ws', 'control'):
        parser.add_argument('--%s-port' % side, type=int, default=0)
    parser.add_argument('--load-state')
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix='standin-') as tmp:
        data_dir = args.data_dir or tmp
        ports = {'http': args.http_port, 'ws': args.ws_port, 'control': args.control_port}
        server = StandIn(data_dir, json.loads(args.config), ports, args.load_state)
        signal.signal(signal.SIGTERM, lambda *_: server.stop_event.set())
        signal.signal(signal.SIGINT, lambda *_: server.stop_event.set())
        server.start()
        if not args.no_stdin_watch:
            threading.Thread(target=_watch_stdin, args=(server.stop_event,), daemon=True).start()
        print(json.dumps(dict(server.ports(), ready=True)), flush=True)
        server.stop_event.wait()
        server.stop()


if __name__ == '__main__':
    main()

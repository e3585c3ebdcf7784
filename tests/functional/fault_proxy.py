"""A small TCP proxy on loopback that stands between the service and its
database and misbehaves on request: it can refuse connections as a stopped
server would, cut every connection it carries, take connections in and never
answer, or slow the server's answers down. It counts how many connections to
the database it holds at once.

    with FaultProxy(upstream_port) as proxy:
        proxy.port          # point DB_PORT here
        proxy.refuse()      # connections are refused (listener closed)
        proxy.cut()         # every carried connection is closed now
        proxy.hold()        # new connections are accepted and never answered
        proxy.stall()       # as hold(), and carried connections pass nothing more
        proxy.forward()     # back to normal (held connections are closed)
        proxy.latency = 0.05  # seconds before each answer is passed on
        proxy.most_upstream # most database connections open at once

Every thread is a daemon and every socket is closed by close(), so a test
that fails half-way leaves nothing running.
"""

import socket
import threading
import time


class FaultProxy:
    def __init__(self, upstream_port, upstream_host="127.0.0.1"):
        self.upstream = (upstream_host, upstream_port)
        self.latency = 0.0
        self._lock = threading.Lock()
        self._mode = "forward"
        self._pairs = set()   # (client socket, server socket)
        self._held = set()    # client sockets taken in and never answered
        self._upstream_open = 0
        self.most_upstream = 0
        self._closed = False
        self._flowing = threading.Event()  # cleared: carried connections pass nothing
        self._flowing.set()
        self._listener = None
        self.port = self._listen(0)

    # --- modes -----------------------------------------------------------

    def forward(self):
        self._flowing.set()
        with self._lock:
            self._mode = "forward"
            held, self._held = self._held, set()
        for sock in held:
            _close(sock)
        if self._listener is None:
            self._listen(self.port)

    def refuse(self):
        with self._lock:
            self._mode = "refuse"
            listener, self._listener = self._listener, None
        if listener is not None:
            _close(listener)

    def hold(self):
        with self._lock:
            self._mode = "hold"
        if self._listener is None:
            self._listen(self.port)

    def stall(self):
        """Every carried connection is black-holed: what either end sends is
        taken in and never passed on, and new connections are held."""
        self._flowing.clear()
        self.hold()

    def cut(self):
        """Closes every connection carried so far, from both ends."""
        with self._lock:
            pairs = list(self._pairs)
        for client, server in pairs:
            _close(client)
            _close(server)

    def reset_counts(self):
        with self._lock:
            self.most_upstream = self._upstream_open

    def upstream_open(self):
        with self._lock:
            return self._upstream_open

    def close(self):
        self._closed = True
        self._flowing.set()
        self.refuse()
        self.cut()
        with self._lock:
            held, self._held = self._held, set()
        for sock in held:
            _close(sock)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- inner workings --------------------------------------------------

    def _listen(self, port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(128)
        with self._lock:
            self._listener = listener
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()
        return listener.getsockname()[1]

    def _accept(self, listener):
        while not self._closed:
            try:
                client, _ = listener.accept()
            except OSError:
                return  # the listener was closed
            with self._lock:
                mode = self._mode
                if mode == "hold":
                    self._held.add(client)
                    continue
            if mode != "forward":
                _close(client)
                continue
            try:
                server = socket.create_connection(self.upstream, timeout=5)
                server.settimeout(None)
            except OSError:
                _close(client)
                continue
            pair = (client, server)
            with self._lock:
                self._pairs.add(pair)
                self._upstream_open += 1
                self.most_upstream = max(self.most_upstream, self._upstream_open)
            done = threading.Event()
            threading.Thread(target=self._pump, args=(client, server, pair, done, False),
                             daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, pair, done, True),
                             daemon=True).start()

    def _pump(self, source, target, pair, done, answers):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                self._flowing.wait()
                if self._closed:
                    break
                if answers and self.latency:
                    time.sleep(self.latency)
                target.sendall(data)
        except OSError:
            pass
        _close(source)
        _close(target)
        with self._lock:
            if pair in self._pairs and not done.is_set():
                done.set()
                self._pairs.discard(pair)
                self._upstream_open -= 1


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass

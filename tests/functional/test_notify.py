"""The service manager notifications: READY=1 once the port answers and
STOPPING=1 when a terminate signal starts the shutdown, sent as datagrams to
$NOTIFY_SOCKET (a socket path or an abstract '@' name), and no READY=1 when
the port cannot be bound."""

import os
import signal
import socket
import tempfile
import uuid

import pytest

from conftest import port_open


class NotifyListener:
    def __init__(self, abstract):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            self.name = "@kb-notify-" + uuid.uuid4().hex
            self.sock.bind("\0" + self.name[1:])
        else:
            self.dir = tempfile.mkdtemp(prefix="kb-notify-")
            self.name = os.path.join(self.dir, "notify")
            self.sock.bind(self.name)

    def receive(self, timeout=30):
        self.sock.settimeout(timeout)
        return self.sock.recv(4096).decode()

    def pending(self):
        self.sock.settimeout(0.5)
        try:
            return self.sock.recv(4096).decode()
        except (socket.timeout, BlockingIOError):
            return None

    def close(self):
        self.sock.close()
        if not self.name.startswith("@"):
            os.unlink(self.name)
            os.rmdir(self.dir)


@pytest.fixture(params=["path", "abstract"])
def listener(request):
    lst = NotifyListener(abstract=request.param == "abstract")
    yield lst
    lst.close()


def test_ready_once_listening_and_stopping_at_terminate(service, listener):
    svc = service(env={"NOTIFY_SOCKET": listener.name}, wait=False)
    assert listener.receive() == "READY=1"
    assert port_open(svc.port), "READY=1 came before the port answered"
    assert svc.get("/health").status_code == 200
    assert listener.pending() is None  # nothing else while serving

    svc.proc.send_signal(signal.SIGTERM)
    assert listener.receive() == "STOPPING=1"
    assert svc.wait() == 0
    assert [e["msg"] for e in svc.log_entries()][-2:] == ["Shutting down server...",
                                                          "Server exited"]


def test_no_ready_when_the_port_cannot_be_bound(service, api, listener):
    svc = service(env={"NOTIFY_SOCKET": listener.name, "SERVER_PORT": str(api.port)},
                  wait=False)
    assert svc.wait() == 1
    assert listener.pending() is None


def test_a_socket_nobody_listens_on_does_not_stop_the_service(service):
    svc = service(env={"NOTIFY_SOCKET": "/nonexistent-kb-notify/socket"})
    assert svc.get("/health").status_code == 200
    assert svc.stop() == 0

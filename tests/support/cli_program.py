"""A command-line program started by a test script, read as it runs: the
script waits for the lines it needs (each wait bounded only against a hang),
then ends the program by closing its standard input (the programs' --until-eof)
and checks everything it printed."""
import re
import socket
import struct
import subprocess
import threading
import time

# Seconds a wait may take before the program counts as hung; a starved program
# on a loaded machine takes a small part of this.
HANG_BOUND = 60


class Program:
    def __init__(self, args, **popen):
        self.args = args
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, **popen)
        self.lines = {"out": [], "err": []}
        self.ended = set()
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True)]
        for r in self.readers:
            r.start()

    def _read(self, stream, name):
        for line in stream:
            with self.changed:
                self.lines[name].append(line)
                self.changed.notify_all()
        with self.changed:
            self.ended.add(name)
            self.changed.notify_all()

    def wait(self, pattern, after=None, stream="out", timeout=HANG_BOUND):
        """The first line of the stream ("out" or "err") that matches the
        pattern (a regular expression searched in each line), however long ago
        it came; with after, the first such line below the first line that
        matches after."""
        end = time.monotonic() + timeout
        lines = self.lines[stream]
        with self.changed:
            seen, start = 0, 0 if after is None else None
            while True:
                for i in range(seen, len(lines)):
                    if start is None:
                        if re.search(after, lines[i]):
                            start = i + 1
                        continue
                    m = re.search(pattern, lines[i])
                    if m:
                        return m
                seen = len(lines)
                left = end - time.monotonic()
                if stream in self.ended or left <= 0:
                    raise AssertionError(
                        "%s printed no line matching %r%s on std%s (%s)\n%s\nits errors end:\n%s" % (
                        self.args[0].rsplit("/", 1)[-1], pattern, "" if after is None else " after %r" % after,
                        stream, "it ended" if stream in self.ended else "hung", "".join(self.lines["out"]),
                        "".join(self.lines["err"])[-3000:]))
                self.changed.wait(left)

    def send(self, text):
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def finish(self, timeout=HANG_BOUND):
        """Closes standard input and returns (stdout, stderr) once the program
        has ended; a program that does not end is killed and fails the test."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("%s did not end when its input closed" % self.args[0].rsplit("/", 1)[-1])
        for r in self.readers:
            r.join()
        return "".join(self.lines["out"]), "".join(self.lines["err"])

    def stop(self):
        """Kills a program still running (a failed script's clean-up)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def wait_for_stun(port, host="127.0.0.1", timeout=HANG_BOUND):
    """Returns once a STUN server answers a binding request on the UDP port."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    end = time.monotonic() + timeout
    # A binding request: type 1, no attributes, the magic cookie, a transaction id.
    request = struct.pack("!HHI", 0x0001, 0, 0x2112A442) + b"tindral-wait"
    try:
        while time.monotonic() < end:
            s.sendto(request, (host, port))
            try:
                reply, _ = s.recvfrom(2048)
            except (socket.timeout, ConnectionRefusedError):
                continue
            if reply[:2] == b"\x01\x01" and reply[8:20] == request[8:20]:
                return
    finally:
        s.close()
    raise AssertionError("no STUN server answered on port %d" % port)

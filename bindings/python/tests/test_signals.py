"""Ctrl-C and other signals during calls that wait on a FIFO: the call gives
way to the handler's exception at once, and the stream is left whole: a
value half read is read whole by the next call, a value half written is
written once, and a handler that does not raise lets the call go on.

Each case runs in a child interpreter of the layer under test, which
prints what it saw; the child is bounded by a timeout, but every case
fails by an assertion on what it printed."""
import os
import signal
import struct
import subprocess
import sys
import textwrap
import unittest

import zorveka
from support import TempDirTest

# Runs in the child: argv = case, FIFO. Sends itself SIGINT (or SIGUSR1)
# from a timer thread once the main thread waits in the call, and prints
# how long the call took to give way, and what it saw.
CHILD = r"""
import os, signal, struct, sys, threading, time, zorveka
case, fifo = sys.argv[1:3]
sent = []

def signal_later(number=signal.SIGINT, after=0.3, progress=None):
    def send():
        time.sleep(after)
        while progress is not None:  # sent once progress() has stood still for `after`
            seen = progress()
            time.sleep(after)
            if progress() == seen:
                break
        sent.append(time.monotonic())
        os.kill(os.getpid(), number)
    threading.Thread(target=send, daemon=True).start()

def report(*what):
    print(*what, flush=True)

if case == "open":
    signal_later()
    try:
        zorveka.open_read(fifo)  # no writer will ever come
    except KeyboardInterrupt:
        report("interrupted", time.monotonic() - sent[0])

elif case in ("read", "read_many", "alarm", "usr1"):
    peer = os.open(fifo, os.O_RDWR)
    f = zorveka.open_read(fifo)
    if case == "read_many":
        os.write(peer, struct.pack("<2i", 1, 2) + struct.pack("<i", 3)[:2])
    else:
        os.write(peer, struct.pack("<i", 0x11223344)[:2])  # half a value in flight

    class Alarm(Exception):
        pass

    def alarm(*_):
        raise Alarm()

    handled = []
    signal.signal(signal.SIGALRM, alarm)
    signal.signal(signal.SIGUSR1, lambda *_: handled.append(True))
    try:
        if case == "read_many":
            signal_later()
            f.read_many(zorveka.INT32, 5)
        elif case == "alarm":
            signal.setitimer(signal.ITIMER_REAL, 0.3)
            sent.append(time.monotonic() + 0.3)
            f.read_int32()
        elif case == "usr1":
            signal_later(signal.SIGUSR1)
            threading.Timer(0.8, os.write, (peer, struct.pack("<i", 0x11223344)[2:])).start()
            report("value", hex(f.read_int32()), "handled", len(handled))
            sys.exit(0)
        else:
            signal_later()
            f.read_int32()
    except (KeyboardInterrupt, Alarm) as error:
        report("interrupted", time.monotonic() - sent[0], type(error).__name__)
        if case == "read_many":
            report("values", list(getattr(error, "values", [])))
            os.write(peer, struct.pack("<i", 3)[2:] + struct.pack("<i", 4))
            report("then", list(f.read_many(zorveka.INT32, 2)))
        else:
            os.write(peer, struct.pack("<i", 0x11223344)[2:] + struct.pack("<i", 5))
            report("then", hex(f.read_int32()), f.read_int32())
    f.close()

elif case in ("write", "write_many"):
    peer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    f = zorveka.open_write(fifo)
    full = 0  # the pipe is filled first, so that the library's buffer is all it takes
    try:
        while True:
            full += os.write(peer, bytes(1 << 12))
    except BlockingIOError:
        pass
    accepted = 0
    signal_later(progress=lambda: accepted)  # once the writes wait
    interrupted = None
    early = bytearray()

    def unblock():  # a write that holds on to the signal returns late, not never
        if interrupted is None:
            early.extend(os.read(peer, 1 << 16))

    watchdog = threading.Timer(5, unblock)
    watchdog.daemon = True
    watchdog.start()
    try:
        if case == "write":
            for value in range(10**6):
                f.write_int32(value)
                accepted = value + 1
        else:
            f.write_many(zorveka.INT32, range(10**6))  # far more than the pipe holds
    except KeyboardInterrupt as error:
        report("interrupted", time.monotonic() - sent[0])
        interrupted = error
    received = bytearray()

    def close():  # a value written after the interrupted one comes after it
        if case == "write":
            f.write_int32(-1)
        f.close()

    closer = threading.Thread(target=close)
    closer.start()
    while True:
        ended = not closer.is_alive()  # then every byte is in the pipe: read them all
        try:
            received += os.read(peer, 1 << 16)
        except BlockingIOError:
            if ended:
                break
            time.sleep(0.001)
    closer.join()
    received = (early + received)[full:]
    got = struct.unpack(f"<{len(received) // 4}i", received)
    if case == "write":  # the value in flight went once or not at all
        report("whole", len(received) % 4 == 0 and list(got) == list(range(len(got) - 1)) + [-1],
               accepted > 0 and len(got) - 1 - accepted in (0, 1))
    else:  # written counts the values that went, once close has returned
        written = interrupted.written
        report("whole", len(received) % 4 == 0 and list(got) == list(range(written)), written > 0)
"""


@unittest.skipUnless(hasattr(os, "mkfifo") and hasattr(signal, "setitimer"), "needs FIFOs and timers")
class CallsOnAFifoGiveWayToSignals(TempDirTest):
    LIMIT = 1.0  # seconds from the signal to the exception: a fraction, loaded machine included

    def child(self, case):
        fifo = self.dir / f"{case}.fifo"
        os.mkfifo(fifo)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), case, str(fifo)],
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return [line.split() for line in result.stdout.splitlines()]

    def assert_interrupted(self, line, exception="KeyboardInterrupt"):
        self.assertEqual(line[0], "interrupted")
        self.assertLess(float(line[1]), self.LIMIT, "the call held on to the signal")
        if len(line) > 2:
            self.assertEqual(line[2], exception)

    def test_an_open_waiting_for_a_writer(self):
        (interrupted,) = self.child("open")
        self.assert_interrupted(interrupted)

    def test_a_read_with_half_a_value_in_flight_loses_nothing(self):
        interrupted, then = self.child("read")
        self.assert_interrupted(interrupted)
        self.assertEqual(then, ["then", "0x11223344", "5"])

    def test_a_handler_raising_its_own_exception(self):
        interrupted, then = self.child("alarm")
        self.assert_interrupted(interrupted, "Alarm")
        self.assertEqual(then, ["then", "0x11223344", "5"])

    def test_a_handler_that_does_not_raise_lets_the_read_go_on(self):
        self.assertEqual(self.child("usr1"), [["value", "0x11223344", "handled", "1"]])

    def test_read_many_keeps_the_values_read_before(self):
        interrupted, values, then = self.child("read_many")
        self.assert_interrupted(interrupted)
        self.assertEqual(values, ["values", "[1,", "2]"])
        self.assertEqual(then, ["then", "[3,", "4]"])

    def test_a_write_into_a_full_pipe_writes_its_value_once_or_not_at_all(self):
        interrupted, whole = self.child("write")
        self.assert_interrupted(interrupted)
        self.assertEqual(whole, ["whole", "True", "True"])

    def test_write_many_writes_every_value_once(self):
        interrupted, whole = self.child("write_many")
        self.assert_interrupted(interrupted)
        self.assertEqual(whole, ["whole", "True", "True"])


if __name__ == "__main__":
    unittest.main()

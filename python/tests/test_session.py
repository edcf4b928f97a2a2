"""siminfo.session.Session driven by a host of its own, without Unicorn:
binding, create and setup, the mapping's refusals, trace lines, one holder
per module file, and close."""

import ctypes

import pytest

import siminfo
from siminfo.session import Session, SessionEvents


class Host(SessionEvents):
    """Records what the extension asks; refuses the mapping when told to."""

    def __init__(self, refuse=None, trace_fails=False):
        self.lines = []
        self.mapped = []
        self.refuse = refuse
        self.trace_fails = trace_fails

    def on_trace(self, line):
        if self.trace_fails:
            raise RuntimeError("the host's log is full")
        self.lines.append(line)

    def on_map_region(self, base, size):
        self.mapped.append((base, size))
        return self.refuse

    def name(self):
        return "the test's first host"


def read(session, offset, size):
    buffer = (ctypes.c_uint8 * size)()
    session.desc.read_mem(offset, buffer, size)
    return bytes(buffer)


def test_a_session_maps_reads_traces_and_closes_once(module_path):
    host = Host()
    session = Session(siminfo.load(module_path), host)
    session.start(b"size=0x1000,debug")
    assert host.mapped == [(0xF0000000, 0x1000)]
    expected = b"_EXTARGS=size=0x1000,debug\0"
    assert read(session, 0, len(expected)) == expected
    assert "vorn_ext_setup called\n" in host.lines
    assert session.reset() is True
    session.close()
    assert host.lines[-1] == "vorn_ext_destroy called\n"
    session.close()  # a second close does nothing
    assert host.lines.count("vorn_ext_destroy called\n") == 1
    with pytest.raises(siminfo.ClosedError):
        session.reset()


@pytest.mark.parametrize(
    "module, args, refuse, error_type, words, host_asked",
    [
        # The host's own refusal, in its words.
        ("real", b"size=0x1000", "no room at 0xf0000000", siminfo.MapError,
         "no room at 0xf0000000", True),
        # A region 32-bit offsets do not reach never gets to the host.
        ("fake_ok", b"huge", None, siminfo.MapError,
         "(0x100000000 bytes at 0x1000): 32-bit access offsets", False),
        ("fake_ok", b"nomap", None, siminfo.MapError, "did not ask to map", False),
        ("fake_ok", b"fail", None, siminfo.CreateError, "create returned 0", False),
    ],
)
def test_a_failed_start_says_why(
    module, args, refuse, error_type, words, host_asked, module_path, fake_module
):
    path = module_path if module == "real" else fake_module(module)
    host = Host(refuse=refuse)
    session = Session(siminfo.load(path), host)
    with pytest.raises(error_type) as raised:
        session.start(args)
    assert words in str(raised.value)
    assert bool(host.mapped) == host_asked
    session.close()


def test_a_trace_line_the_host_cannot_take_is_raised_by_the_call(module_path):
    session = Session(siminfo.load(module_path), Host(trace_fails=True))
    with pytest.raises(RuntimeError, match="the host's log is full"):
        session.start(b"size=0x1000,debug")
    # destroy traces too: close raises that line's failure, and the module is let go.
    with pytest.raises(RuntimeError, match="the host's log is full"):
        session.close()
    assert session.closed
    Session(siminfo.load(module_path), Host()).close()


def test_a_module_file_serves_one_session_at_a_time(module_path):
    first = Session(siminfo.load(module_path), Host())
    first.start(b"size=0x1000")
    with pytest.raises(siminfo.AlreadyAttachedError, match="already in use by the test's first host"):
        Session(siminfo.load(module_path), Host())
    assert read(first, 0, 9) == b"_EXTARGS="  # the refusal left the first one bound
    first.close()
    second = Session(siminfo.load(module_path), Host())
    second.start(b"size=0x1000")
    second.close()


def test_threads_that_attach_and_close_one_file_never_share_it(module_path):
    # Finding the file free, binding it and recording it are one step, and so
    # is letting it go: a thread either gets the file to itself or is told it
    # is in use. Threads are switched as often as the interpreter allows, so
    # that a gap between those steps is met within a few hundred rounds.
    import sys
    import threading

    failures = []
    refusals = [0, 0]

    def attach_read_close(index):
        args = b"size=0x1000,thread=%d" % index
        try:
            for _ in range(400):
                host = Host()
                try:
                    session = Session(siminfo.load(module_path), host)
                except siminfo.AlreadyAttachedError:
                    refusals[index] += 1
                    continue
                try:
                    session.start(args)
                    got = read(session, 0, len(args) + 10)
                    if got != b"_EXTARGS=" + args + b"\0":
                        failures.append("thread %d read %r" % (index, got))
                    if host.mapped != [(0xF0000000, 0x1000)]:
                        failures.append("thread %d's host mapped %r" % (index, host.mapped))
                finally:
                    session.close()
        except Exception as error:  # pylint: disable=broad-except
            failures.append("thread %d: %r" % (index, error))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=attach_read_close, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert failures == []
    assert refusals[0] + refusals[1] < 800, "at least one thread got the file now and then"


def test_argument_text_with_a_nul_is_refused(module_path):
    session = Session(siminfo.load(module_path), Host())
    with pytest.raises(ValueError, match="NUL"):
        session.start(b"size=0x100\0,size=0x10")
    session.close()

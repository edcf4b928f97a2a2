#!/usr/bin/env python3
"""Writes the seed corpora of the two fuzz harnesses: fuzz/corpus/ for the
module's (harness.cpp) and fuzz/tlm_corpus/ for the TLM target's
(tlm_harness.cpp).

Each seed of the first is a run of host calls in the harness's input format
(see run_input() in harness.cpp), each of the second a run of payloads (see
run_payload() in tlm_harness.cpp); the fuzzers start from these and mutate
them.
"""
import os

CREATE, CREATE_NULL, SETUP, READ, WRITE, REVERSE, RESET, DESTROY, BIND, BIND_NULL, READ2, EDGE = range(12)


def create(text):
    data = text.encode()
    if len(data) < 0x80:
        return bytes([CREATE, len(data)]) + data
    assert len(data) % 8 == 0 and len(data) <= 0x7F * 8
    return bytes([CREATE, 0x80 | (len(data) >> 3)]) + data


def read_start(offset, size):  # offset and size below 256
    return bytes([READ, 0x00, offset, size])


def read_near_end(back, size):
    return bytes([READ, 0x01, back, size])


def read_raw(offset, size):
    return bytes([READ, 0x12]) + offset.to_bytes(4, "big") + size.to_bytes(2, "big")


def read_past_end(past, size):
    return bytes([READ, 0x03, past, size])


def read_whole():
    return bytes([READ, 0x20, 0, 0])


def write_raw(offset, size):
    return bytes([WRITE, 0x12]) + offset.to_bytes(4, "big") + size.to_bytes(2, "big")


def edge(pick, delta):
    return bytes([EDGE, pick, delta])


seeds = {
    # Sorts first, so the replay runs it on a module that has built no block.
    "0_fresh_reads": read_start(0, 16) + read_raw(0xFFFFFFFF, 4) + bytes([SETUP, RESET])
    + write_raw(0, 4) + bytes([REVERSE]) + read_start(0, 3) + bytes([DESTROY]) + create("size=8")
    + read_whole(),
    "typical": create("size=0x1000,debug") + bytes([SETUP]) + read_start(0, 4)
    + bytes([REVERSE]) + read_start(0, 4) + read_start(3, 1) + bytes([REVERSE]) + read_whole()
    + bytes([DESTROY]),
    "log_and_null": create("log=a,debug") + read_start(0x10, 4) + write_raw(0, 8)
    + bytes([CREATE_NULL]) + read_whole() + bytes([RESET, DESTROY]) + read_start(0, 4),
    "no_host": bytes([BIND_NULL, 5]) + create("debug,size=64") + bytes([SETUP]) + read_whole()
    + bytes([RESET, DESTROY, BIND, 9, SETUP]),
    "fit_edges": b"".join(edge(p, d) + read_whole() for p in (0, 1, 2, 0x81) for d in range(5)),
    "bounds": create("base=0x80000000,size=256") + bytes([SETUP]) + read_past_end(4, 16)
    + read_near_end(2, 8) + read_raw(0xFFFFFFF0, 0x20) + write_raw(0xFFFFFFFF, 2)
    + bytes([REVERSE]) + read_near_end(3, 6),
    "long_args": create("x" * 296 + ",size=99") + read_whole() + create("y" * 304) + read_whole(),
    "numbers": create("size=0") + read_start(0, 8) + create("size=010") + read_whole()
    + create("size=-1") + read_start(0, 16) + create(",,,") + read_whole() + create("Debug")
    + create("size=99999999999") + read_raw(0x100000, 64) + create(" size=0x20,size=0x20x")
    + read_whole() + create("size=0x,base=") + bytes([SETUP]) + create("size= \t0x40,base=-1")
    + bytes([SETUP]) + read_whole() + create("size=+0100,base=-0x10") + bytes([SETUP]) + read_whole()
    + create("size=4294967295,size=0X3f") + read_whole() + create("size=-4294967295") + read_whole(),
    "host_without_sinks": create("debug") + bytes([137, SETUP, RESET]) + read_start(0, 4)
    + bytes([137, 197, SETUP, RESET, 137, SETUP, DESTROY]),
    "logs": create("log=a,log=b") + bytes([RESET]) + create("log=c,log=") + bytes([RESET])
    + create("log=d") + bytes([DESTROY, RESET]) + create("log=a") + bytes([BIND_NULL, 1, DESTROY]),
}

# The TLM targets, in tlm_harness.cpp's order: bus widths 8, 32, 64, 128,
# 512 and 1024 bits, each with little- then big-endian initiators; even
# numbers have a region of 0x1000 bytes, odd ones of 0x100.
TLM_WIDTHS = (8, 32, 64, 128, 512, 1024)
TLM_READ, TLM_WRITE, TLM_IGNORE, TLM_UNKNOWN = range(4)
NO_DATA, ENABLES, LONG = 0x04, 0x08, 0x40
FROM_BASE, NEAR_END, BELOW_BASE, NEAR_TOP = (w << 4 for w in range(4))
NO_STREAMING = 0xFFFF


def tlm_target(bits, big):
    return TLM_WIDTHS.index(bits) * 2 + (1 if big else 0)


def payload(target, command, distance, length, streaming=NO_STREAMING, where=FROM_BASE, flags=0,
            enables=None):
    data = bytes([target, command | where | flags | (ENABLES if enables is not None else 0)])
    data += distance.to_bytes(2, "big") + length.to_bytes(2, "big") + streaming.to_bytes(2, "big")
    if enables is not None:
        data += bytes([len(enables)]) + bytes(enables)
    return data


def long_payload(command, offset, short_of_max, streaming_extra, flags=0):
    """A payload of 0xFFFFFFFF - short_of_max bytes to the target with the
    16 MiB region, at offset `offset` << 8, streamed in beats of 0x100000 +
    (streaming_extra << 8) bytes; ENABLES in `flags` gives it an empty
    byte-enable array. tlm_harness.cpp takes one such payload an input."""
    data = bytes([0, LONG | command | flags])
    data += offset.to_bytes(2, "big") + short_of_max.to_bytes(2, "big")
    data += streaming_extra.to_bytes(2, "big")
    return data


def every_target(make):
    return b"".join(make(tlm_target(bits, big)) for bits in TLM_WIDTHS for big in (False, True))


tlm_seeds = {
    "loads_of_each_width": every_target(
        lambda t: b"".join(payload(t, TLM_READ, at, size) for size in (1, 2, 4, 8)
                           for at in (0, 1, 3, 7, 0x7F))),
    "whole_words": every_target(
        lambda t: payload(t, TLM_READ, 0, 128) + payload(t, TLM_WRITE, 0, 128)
        + payload(t, TLM_READ, 0x40, 256)),
    "enables_and_streaming": every_target(
        lambda t: payload(t, TLM_READ, 8, 24, enables=[1, 0, 0])
        + payload(t, TLM_WRITE, 16, 32, streaming=4, enables=[1, 0])
        + payload(t, TLM_READ, 32, 64, streaming=2)),
    "errors": every_target(
        lambda t: payload(t, TLM_READ, 0, 0) + payload(t, TLM_READ, 0, 4, flags=NO_DATA)
        + payload(t, TLM_READ, 0, 4, streaming=0) + payload(t, TLM_READ, 0, 4, enables=[])
        + payload(t, TLM_READ, 2, 4, where=NEAR_END) + payload(t, TLM_WRITE, 2, 4, where=BELOW_BASE)
        + payload(t, TLM_READ, 1, 4, where=NEAR_TOP) + payload(t, TLM_IGNORE, 0, 4)
        + payload(t, TLM_UNKNOWN, 0, 4) + payload(t, TLM_UNKNOWN, 0, 8, streaming=4)),
    # Nearly 4 GiB, in beats of 1 MiB and more: the count of beats passes
    # 2^32 at its end.
    "long_payload_write": long_payload(TLM_WRITE, 0, 0, 0),
    "long_payload_write_off_base": long_payload(TLM_WRITE, 0x100, 5, 0x10),
    "long_payload_ignore": long_payload(TLM_IGNORE, 0, 0, 0),
    "long_payload_unknown_command": long_payload(TLM_UNKNOWN, 0, 0, 0),
    "long_payload_empty_enables": long_payload(TLM_WRITE, 0, 0, 0, flags=ENABLES),
}

here = os.path.dirname(os.path.abspath(__file__))
for folder, corpus in (("corpus", seeds), ("tlm_corpus", tlm_seeds)):
    out = os.path.join(here, folder)
    os.makedirs(out, exist_ok=True)
    for name, data in corpus.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

#!/usr/bin/env python3
"""Writes the hand-made seeds of the devhub_exchange and devhub_card_replies
fuzz targets (script steps: see scripted_link.hpp).

    fuzz/devhub_engine/make_seeds.py fuzz/corpus
"""
import struct
import sys
from pathlib import Path

NOTHING, FAIL_WRITE, ABORT, LONG, STATUS, FILL = 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5
USB, LIVESPOOL, GPRS = 0, 1, 2


def reply(echo: int, data: bytes) -> bytes:
    """A data reply as one script block: length byte, echo, data, sum."""
    body = bytes([echo]) + data
    block = bytes([len(body) + 2]) + body + bytes([sum(body) & 0xFF])
    return bytes([len(block)]) + block


def status(state: int, ack: int) -> bytes:
    return bytes([STATUS, state, ack])


def long_block(data: bytes) -> bytes:
    return bytes([LONG, len(data) >> 8, len(data) & 0xFF]) + data


def fill(length: int, value: int = 0) -> bytes:
    return bytes([FILL, length >> 8, length & 0xFF, value])


DATA = reply(0x74, b"\x00\x11\x22")


def exchange_seeds() -> dict:
    def header(interface, raw=False, large=False, check=False, loading=False, exchanges=1):
        return bytes([interface | raw << 2 | large << 3 | check << 4 | loading << 5 | (exchanges - 1) << 6])

    return {
        "usb_at_once": header(USB) + DATA,
        # Status in front of the answer, then three busy pings and the data.
        "usb_busy_pings": header(USB) + status(0x51, 0x01) + bytes([NOTHING]) + status(0x51, 0x01) * 3 + DATA
        + status(0x40, 0x00),
        "usb_idle_resend": header(USB) + bytes([NOTHING]) + status(0x40, 0x00) + bytes([NOTHING]) + status(0x00, 0x00)
        + DATA,
        "usb_loading_firmware": header(USB, loading=True) + DATA,
        "usb_not_reprogrammed": header(USB) + bytes([NOTHING]) + status(0x56, 0x00),
        "usb_abort_in_ping": header(USB) + bytes([NOTHING]) + status(0x51, 0x01) + bytes([ABORT]) + status(0x51, 0x01)
        + DATA,
        "usb_write_fails": header(USB) + bytes([FAIL_WRITE, NOTHING]) + status(0x51, 0x01),
        "livespool_idle_then_data": header(LIVESPOOL) + status(0x40, 0x00) + status(0x40, 0x00) + DATA,
        "livespool_no_connection": header(LIVESPOOL) + status(0x51, 0x01) + status(0x51, 0x20),
        "livespool_raw_large": header(LIVESPOOL, raw=True, large=True) + fill(4096, 0xB0),
        "livespool_three_exchanges": header(LIVESPOOL, exchanges=3) + DATA + status(0x51, 0x01) + DATA + DATA,
        "livespool_link_check": header(LIVESPOOL, check=True) + status(0x40, 0x00),
        "gprs_busy_then_data": header(GPRS) + status(0x51, 0x01) + status(0x51, 0x01) + DATA,
        "gprs_idle_ack00": header(GPRS) + status(0x40, 0x00) + bytes([NOTHING]) + DATA,
        # The logger answers one ping and then stays silent.
        "gprs_silent_after_status": header(GPRS) + status(0x51, 0x01),
        "livespool_silent_after_status": header(LIVESPOOL) + status(0x51, 0x01),
        "usb_silent_after_status": header(USB) + bytes([NOTHING]) + status(0x51, 0x01),
    }


def card_seeds() -> dict:
    def header(interface, operations):
        return bytes([interface | len(operations) << 1]) + bytes(operations)

    def op(kind, arg):
        return kind | arg << 3

    sector = fill(512)  # a directory sector of zeros: nothing in it
    record = bytearray(43)
    struct.pack_into(">H", record, 0, 512)
    record[2] = 1
    struct.pack_into(">H", record, 3, 1)
    record[5] = 1
    record[16:27] = b"SEEDCARD   "
    struct.pack_into(">I", record, 35, 1)
    struct.pack_into(">I", record, 39, 2)
    volume = reply(0x45, bytes(record))
    link = reply(0xB0, struct.pack("<I", 0x0FFFFFFF))
    entry = bytearray(32)
    entry[0:11] = b"LOG     OVD"
    entry[11] = 0x20
    directory = long_block(bytes(entry) * 3 + bytes(512 - 96))
    refusal = bytes([5, 5, 0xC0, 0x20, 0x01, 0xE1])
    part = fill(512, 0x5A)
    return {
        # Every operation once, each answered as a logger would.
        "usb_all": header(USB, [op(0, 2), op(1, 2), op(2, 0), op(4, 4), op(3, 2), op(5, 0), op(6, 3)])
        + sector + link + volume + part * 8 + fill(512, 0x01) + reply(0x1C, b"\x01\x00\x10\x00\x00")
        + reply(0xB0, b"\x00\x91"),
        # A status reply between the parts of a 4096-byte block.
        "usb_status_between_parts": header(USB, [op(4, 4)]) + part * 3 + status(0x40, 0x00) + part * 5,
        # One byte short: a sector of 511 bytes, a block of 4095.
        "usb_short_sector": header(USB, [op(0, 2), op(4, 4)]) + fill(511) + fill(4095),
        "livespool_refusals": header(LIVESPOOL, [op(0, 2), op(1, 2), op(4, 1)]) + refusal * 3,
        "livespool_walk": header(LIVESPOOL, []) + volume + directory + link,
        "usb_walk_two_clusters": header(USB, []) + volume + directory + reply(0xB0, struct.pack("<I", 3))
        + directory + link,
        "usb_active_recording": header(USB, [op(7, 0)]) + reply(0x10, b"V1.0.82 build") + long_block(
            bytes([10]) + struct.pack("<II", 7, 9) + b"\x10"),
    }


def main() -> None:
    corpus = Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus")
    for target, seeds in (("devhub_exchange", exchange_seeds()), ("devhub_card_replies", card_seeds())):
        (corpus / target).mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            assert len(data) <= 4096, name
            (corpus / target / name).write_bytes(data)


if __name__ == "__main__":
    main()

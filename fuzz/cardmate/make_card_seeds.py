#!/usr/bin/env python3
'''Writes the seeds of the cardmate_card target: a 7-sector FAT32 card with
one sector per cluster: boot sector, FAT, root (cluster 2) with TRUCK (3),
HIDDEN (4, hidden) and CORAX.CFG (5); TRUCK holds TRUCK.OVS (6).'''
import pathlib
import struct
import sys

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else 'fuzz/corpus/cardmate_card')
out.mkdir(parents=True, exist_ok=True)


def entry(name, attr, cluster, size):
    return name.encode().ljust(11) + bytes([attr, 0, 0]) + bytes(6) + struct.pack('<H', cluster >> 16) + \
        bytes(4) + struct.pack('<HI', cluster & 0xFFFF, size)


boot = bytearray(512)
boot[0:3] = b'\xEB\x58\x90'
boot[3:11] = b'MKFSFAT '
struct.pack_into('<HBHBHHBHHHII', boot, 11, 512, 1, 1, 1, 0, 0, 0xF8, 0, 32, 8, 0, 100)
struct.pack_into('<IHHI', boot, 36, 1, 0, 0, 2)
boot[71:82] = b'FLEET      '
boot[82:90] = b'FAT32   '
boot[510:512] = b'\x55\xAA'
fat = bytearray(512)
struct.pack_into('<7I', fat, 0, 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF)
root = entry('TRUCK', 0x10, 3, 0) + entry('HIDDEN', 0x12, 4, 0) + entry('CORAX   CFG', 0x20, 5, 19)
truck = entry('.', 0x10, 3, 0) + entry('..', 0x10, 0, 0) + entry('TRUCK   OVS', 0x20, 6, 100)
cfg = struct.pack('<II', 3, 6) + bytes(11)
ovs = bytes([11]) + bytes(range(1, 61)) + b'TRUCK'.ljust(35) + bytes(4)
card = b''.join(part.ljust(512, b'\0') for part in (boot, fat, root, truck, b'', cfg, ovs))
(out / 'card').write_bytes(card)
(out / 'boot_only').write_bytes(card[:512])
(out / 'structure_file').write_bytes(ovs)
looped = bytearray(card)
struct.pack_into('<I', looped, 512 + 3 * 4, 3)  # TRUCK's chain points at itself
(out / 'looped_folder').write_bytes(bytes(looped))

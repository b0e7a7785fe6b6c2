#!/usr/bin/env python3
"""Writes the hand-made seeds of the FAT32 fuzz targets.

Two layouts:
  fat32_walk:  the logger's 43-byte volume information record (fields most
               significant byte first) followed by the card, sector 0 first;
               the walk target reads cluster links from the card's start.
  images (fat32_tree): a small FAT32 image, boot sector first, one FAT, one
               sector per cluster, at most 8 sectors.
  sim_card_handlers: a count byte and 13-byte requests, then such an image.

Long-name seeds cover whole names, names whose parts interleave with another
name's, cut-off and out-of-order parts, and order bytes without a sequence
number (0x20, 0x80, 0xA0 after a whole name).

    fuzz/fat32/make_seeds.py fuzz/corpus
"""
import struct
import sys
from pathlib import Path

SECTOR = 512
OFFSETS = (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30)


def checksum(name11: bytes) -> int:
    s = 0
    for c in name11:
        s = (((s & 1) << 7) + (s >> 1) + c) & 0xFF
    return s


def short(name11: str, attr: int, cluster: int = 0, size: int = 0) -> bytes:
    e = bytearray(32)
    e[0:11] = name11.encode("ascii")
    e[11] = attr
    struct.pack_into("<H", e, 20, cluster >> 16)
    struct.pack_into("<H", e, 22, (9 << 11) | (30 << 5))
    struct.pack_into("<H", e, 24, (44 << 9) | (3 << 5) | 5)
    struct.pack_into("<H", e, 26, cluster & 0xFFFF)
    struct.pack_into("<I", e, 28, size)
    return bytes(e)


def parts(name: str, name11: str) -> list:
    """Long-name parts in card order (last part first)."""
    units = [ord(c) for c in name]
    count = (len(units) + 12) // 13
    units += [0] if len(units) % 13 else []
    units += [0xFFFF] * (count * 13 - len(units))
    chk = checksum(name11.encode("ascii"))
    out = []
    for p in range(count, 0, -1):
        e = bytearray(32)
        e[0] = p | (0x40 if p == count else 0)
        e[11] = 0x0F
        e[13] = chk
        for i, off in enumerate(OFFSETS):
            struct.pack_into("<H", e, off, units[(p - 1) * 13 + i])
        out.append(bytes(e))
    return out


def with_order(entry: bytes, order: int) -> bytes:
    return bytes([order]) + entry[1:]


def sector(entries: list) -> bytes:
    data = b"".join(entries)
    assert len(data) <= SECTOR
    return data + bytes(SECTOR - len(data))


def fat_sector(links: dict) -> bytes:
    f = bytearray(SECTOR)
    struct.pack_into("<II", f, 0, 0x0FFFFFF8, 0x0FFFFFFF)
    for cluster, value in links.items():
        struct.pack_into("<I", f, cluster * 4, value)
    return bytes(f)


# ---- fat32_walk: record + card ----

def record() -> bytes:
    r = bytearray(43)
    struct.pack_into(">H", r, 0, SECTOR)
    r[2] = 1                       # sectors per cluster
    struct.pack_into(">H", r, 3, 1)  # reserved sectors
    r[5] = 1                       # FATs
    r[16:27] = b"SEEDCARD   "
    r[27:35] = b"FAT32   "
    struct.pack_into(">I", r, 35, 1)  # sectors per FAT
    struct.pack_into(">I", r, 39, 2)  # root cluster
    return bytes(r)


def walk_seed(root_entries: list) -> bytes:
    # Card sector 0 doubles as the FAT the walk target reads; data starts at
    # sector 2 (cluster 2), one cluster after the other for a longer folder.
    chunks = [root_entries[i:i + 16] for i in range(0, len(root_entries), 16)]
    links = {2 + i: 3 + i for i in range(len(chunks) - 1)}
    links[1 + len(chunks)] = 0x0FFFFFFF
    return record() + fat_sector(links) + bytes(SECTOR) + b"".join(sector(c) for c in chunks)


def long_name_walk_seeds() -> dict:
    a11, b11 = "AVERYL~1TXT", "ANOTHE~1OVD"
    a = parts("A very long file name indeed.txt", a11)  # three parts
    b = parts("Another recording of Tuesday.ovd", b11)
    sa, sb = short(a11, 0x20, 3, 10), short(b11, 0x20, 4, 20)
    seeds = {
        "lfn_valid": [*a, sa, *b, sb],
        "lfn_interleaved": [a[0], b[0], a[1], b[1], a[2], b[2], sa, sb],
        "lfn_truncated": [a[0], a[1], sa, b[1], b[2], sb],
        "lfn_out_of_order": [a[0], a[2], a[1], sa, b[2], b[1], b[0], sb],
        "lfn_max_parts": [*parts("N" * 255, "NNNNNN~1TXT"), short("NNNNNN~1TXT", 0x20)],
    }
    for order in (0x20, 0x80, 0xA0):
        seeds["lfn_sequence0_%02x" % order] = [*a, with_order(a[2], order), sa, *b, sb]
    seeds["lfn_stray_bits"] = [with_order(a[0], 0x63), a[1], a[2], sa, b[0], with_order(b[1], 0x22), b[2], sb]
    return {k: walk_seed(v) for k, v in seeds.items()}


# ---- images: boot sector, FAT, data (cluster 2 = sector 2) ----

def boot_sector(total: int) -> bytes:
    b = bytearray(SECTOR)
    b[0:3] = b"\xEB\x58\x90"
    b[3:11] = b"SEEDIMG "
    struct.pack_into("<H", b, 11, SECTOR)
    b[13] = 1              # sectors per cluster
    struct.pack_into("<H", b, 14, 1)  # reserved sectors
    b[16] = 1              # FATs
    b[21] = 0xF8
    struct.pack_into("<I", b, 32, total)
    struct.pack_into("<I", b, 36, 1)  # sectors per FAT
    struct.pack_into("<I", b, 44, 2)  # root cluster
    b[66] = 0x29
    b[71:82] = b"SEEDIMG    "
    b[82:90] = b"FAT32   "
    b[510:512] = b"\x55\xAA"
    return bytes(b)


def image(links: dict, clusters: dict, total: int = 64) -> bytes:
    """`clusters`: cluster number -> sector bytes, from cluster 2 on."""
    last = max(clusters)
    data = b"".join(clusters.get(c, bytes(SECTOR)) for c in range(2, last + 1))
    return boot_sector(total) + fat_sector(links) + data


def dots(own: int, parent: int) -> list:
    return [short(".          ", 0x10, own), short("..         ", 0x10, parent)]


def image_seeds() -> dict:
    eoc = 0x0FFFFFFF
    logs11, sub11 = "LOGS       ", "DEEP       "
    name11 = "ENGINE~1OVD"
    named = parts("Engine data from Tuesday.ovd", name11)
    root = sector([short("SEEDIMG    ", 0x08), *parts("Recordings", logs11), short(logs11, 0x10, 3),
                   short("README  TXT", 0x20, 6, 9)])
    logs = sector([*dots(3, 0), *named, short(name11, 0x20, 7, 700), short(sub11, 0x10, 4)])
    deep = sector([*dots(4, 3), short("A       BIN", 0x20, 0, 0), short("INNER      ", 0x10, 5)])
    inner = sector([*dots(5, 4), short("B       BIN", 0x20, 8, 3)])
    files = {6: sector([b"read me\n"]), 7: sector([b"\x11" * 512]), 8: sector([b"abc"])}
    tree = {2: root, 3: logs, 4: deep, 5: inner, **files}
    links = {2: eoc, 3: eoc, 4: eoc, 5: eoc, 6: eoc, 7: eoc, 8: eoc}
    seeds = {"tree": image(links, {k: v for k, v in tree.items() if k <= 7})}
    # A folder pointing back up: DEEP's subfolder is LOGS again.
    loop = dict(tree)
    loop[4] = sector([*dots(4, 3), short("BACK       ", 0x10, 3)])
    seeds["tree_folder_loop"] = image(links, {k: v for k, v in loop.items() if k <= 5})
    # LOGS spans two clusters, 3 -> 5, with a long name across the boundary.
    split = dict(tree)
    split[3] = sector([*dots(3, 0)] + [short("F%02d     BIN" % i, 0x20, 0, 1) for i in range(13)] + named[:1])
    split[5] = sector([*named[1:], short(name11, 0x20, 7, 700)])
    seeds["tree_two_clusters"] = image({**links, 3: 5, 5: 0xF0000000 | eoc},
                                       {k: v for k, v in split.items() if k <= 7})
    # Chains with the reserved top bits, a bad cluster and a loop.
    seeds["tree_chain_marks"] = image({2: 0xF0000003, 3: 0x0FFFFFF7, 4: 4}, {2: root, 3: logs, 4: deep})
    # Long names the parser must refuse, on a whole image.
    bad = sector([*named, with_order(named[2], 0x20), short(name11, 0x20, 7, 700),
                  with_order(named[0], 0xA0), short("X       BIN", 0x20, 0, 0)])
    seeds["tree_lfn_sequence0"] = image({2: eoc, 7: eoc}, {2: bad, 7: files[7]})
    return seeds


def card_request(which: int, a: int = 0, b: int = 0, c: int = 0) -> bytes:
    """One request of the sim_card_handlers target: 0 volume, 1 sector, 2 next
    cluster, 3 delete, 4 download, 5 stream, 6 stream stop, 7 active
    recording, 8 free space."""
    return bytes([which]) + struct.pack(">III", a, b, c)


def card_handler_seeds() -> dict:
    images = image_seeds()
    every = [card_request(0), card_request(1, 2), card_request(2, 3), card_request(4, 7, 0, 512),
             card_request(4, 6, 0, 4096), card_request(5, 7, 100, 300), card_request(6), card_request(7),
             card_request(8), card_request(3, 3, 7), card_request(2, 3), card_request(4, 7, 512, 513)]
    seeds = {}
    for name, img in images.items():
        # Cut to the fuzz runs' longest input: the last sector is then short.
        seeds[name] = (bytes([len(every)]) + b"".join(every) + img)[:4096]
    # Deleting across a loop and from the root by folder cluster 0.
    seeds["delete_in_loop"] = bytes([2]) + card_request(3, 0, 6) + card_request(3, 4, 3) + images["tree_folder_loop"]
    return seeds


def main() -> None:
    corpus = Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus")
    for name, data in long_name_walk_seeds().items():
        assert len(data) <= 4096
        (corpus / "fat32_walk" / name).write_bytes(data)
    for target, seeds in (("fat32_tree", image_seeds()), ("sim_card_handlers", card_handler_seeds())):
        (corpus / target).mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            assert len(data) <= 4096, name
            (corpus / target / name).write_bytes(data)


if __name__ == "__main__":
    main()

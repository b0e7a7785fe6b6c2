"""The ctypes layer over libdevhub's C API (include/devhub*.h)."""

import ctypes
import ctypes.util
import os
import struct
import threading
from dataclasses import dataclass

INTERFACE_NAMES = {1: "USB", 8: "Bluetooth", 9: "GPRS", 10: "LiveSpool", 255: "none"}
VOLUME_INFO_SIZE = 43
SECTOR_SIZE = 512
DOWNLOAD_BLOCK = 4096
RECORD_SIZES = {"manufacturing": 17, "user": 25, "system": 7, "application": 8}
# A damaged or hostile card can hold a cluster chain that loops.
MAX_FOLDER_CLUSTERS = 65536

_MESSAGE_PROC = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint8)


class CoraxError(Exception):
    """A devhub call failed. `operation` names it; `status_texts` holds what
    devhub reported meanwhile (its message-box texts)."""

    def __init__(self, operation, status_texts=()):
        self.operation = operation
        self.status_texts = list(status_texts)
        text = operation
        if self.status_texts:
            text += ": " + "; ".join(self.status_texts)
        super().__init__(text)


@dataclass(frozen=True)
class VolumeInfo:
    label: str
    bytes_per_sector: int
    sectors_per_cluster: int
    root_cluster: int
    first_data_sector: int


@dataclass(frozen=True)
class FolderEntry:
    name: str          # the long name when there is one, else the 8.3 name
    short_name: str
    is_folder: bool
    size: int
    first_cluster: int


_library = None
_library_lock = threading.Lock()


def load_library(path=None):
    """Loads libdevhub once: `path`, else $CORAX_DEVHUB_LIBRARY, else the
    system's libdevhub.so.0."""
    global _library
    with _library_lock:
        if _library is not None:
            return _library
        candidates = [path, os.environ.get("CORAX_DEVHUB_LIBRARY"), "libdevhub.so.0",
                      ctypes.util.find_library("devhub")]
        errors = []
        for candidate in candidates:
            if not candidate:
                continue
            try:
                lib = ctypes.CDLL(candidate)
                break
            except OSError as error:
                errors.append(str(error))
        else:
            raise CoraxError("cannot load libdevhub", errors)
        _declare(lib)
        _library = lib
        return lib


def _declare(lib):
    u8, i32, u32 = ctypes.c_uint8, ctypes.c_int32, ctypes.c_uint32
    p8 = ctypes.POINTER(ctypes.c_uint8)
    signatures = {
        "OpenDevice": (u8, []),
        "HXUCloseDevice": (u8, []),
        "SendCheckConnections": (u8, [p8]),
        "SetVantorMessageBoxProcedure": (u8, [_MESSAGE_PROC]),
        "GetReadManufactoringInfo": (u8, [p8, i32]),
        "GetReadUserInfo": (u8, [p8, i32]),
        "GetReadSysInfo": (u8, [p8, i32]),
        "GetReadApplInfo": (u8, [p8, i32]),
        "GetReadFirmwareVersion": (u8, [p8, i32]),
        "SendGetVolumeInfo": (u32, [p8]),
        "SendFindNextFATEntry": (u8, [ctypes.POINTER(u32), p8, i32]),
        "SendNextEntryCluster": (u32, [u32]),
        "SendGetDownloadLogData": (u8, [u32, u32, u32, p8, i32]),
        "GetSDFreeSpace": (u32, []),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def _buffer(size):
    return (ctypes.c_uint8 * size)()


class Device:
    """The logger on the interface mastp.ini names. A context manager:
    `with Device() as logger:` opens and checks the link, and closes (which
    writes devhub's settings back) on the way out."""

    _open_device = None

    def __init__(self, library=None):
        self._lib = load_library(library)
        self._texts = []
        self._opened = False
        self.interface_code = 255
        # Kept referenced: devhub calls it for as long as it is registered.
        self._message_proc = _MESSAGE_PROC(self._on_message)

    def _on_message(self, text, kind, length):
        del kind, length
        if text is not None:
            self._texts.append(text.decode("utf-8", "replace"))

    def _fail(self, operation):
        texts, self._texts = self._texts, []
        raise CoraxError(operation, texts)

    # ---- open and close ----

    def open(self):
        if Device._open_device is not None:
            raise CoraxError("a Device is already open in this process")
        self._texts = []
        if not self._lib.OpenDevice():
            self._lib.HXUCloseDevice()
            self._fail("OpenDevice")
        self._lib.SetVantorMessageBoxProcedure(self._message_proc)
        self._opened = True
        Device._open_device = self
        # On LiveSpool the first check connects to the relay, the second
        # probes the logger.
        if not self.connected() and not (self.interface_code == 10 and self.connected()):
            self.close()
            self._fail("no logger reachable on " + self.interface)
        return self

    def close(self):
        if self._opened:
            self._lib.SetVantorMessageBoxProcedure(_MESSAGE_PROC())
            self._lib.HXUCloseDevice()
            self._opened = False
            Device._open_device = None

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()
        return False

    def _require_open(self):
        if not self._opened:
            raise CoraxError("the device is not open")

    # ---- link ----

    @property
    def interface(self):
        return INTERFACE_NAMES.get(self.interface_code, str(self.interface_code))

    def connected(self):
        """Checks the link; True when the logger answers (or USB is open)."""
        self._require_open()
        code = ctypes.c_uint8(255)
        ok = bool(self._lib.SendCheckConnections(ctypes.byref(code)))
        self.interface_code = code.value
        return ok

    def status(self):
        """The interface, whether the logger answers, and its firmware text."""
        connected = self.connected()
        return {"interface": self.interface, "connected": connected,
                "firmware": self.firmware_version() if connected else None}

    # ---- records ----

    def firmware_version(self):
        self._require_open()
        buffer = _buffer(64)
        if not self._lib.GetReadFirmwareVersion(buffer, 64):
            self._fail("GetReadFirmwareVersion")
        return bytes(buffer).split(b"\0", 1)[0].decode("latin-1")

    def read_record(self, kind):
        """One of the logger's records as bytes: "manufacturing", "user",
        "system" or "application"."""
        self._require_open()
        readers = {"manufacturing": self._lib.GetReadManufactoringInfo, "user": self._lib.GetReadUserInfo,
                   "system": self._lib.GetReadSysInfo, "application": self._lib.GetReadApplInfo}
        if kind not in readers:
            raise ValueError("record kind must be one of " + ", ".join(readers))
        size = RECORD_SIZES[kind]
        buffer = _buffer(size)
        if not readers[kind](buffer, size):
            self._fail("reading the %s record" % kind)
        return bytes(buffer)

    # ---- SD card ----

    def free_space(self):
        self._require_open()
        return int(self._lib.GetSDFreeSpace())

    def volume_info(self):
        self._require_open()
        record = _buffer(VOLUME_INFO_SIZE)
        first = self._lib.SendGetVolumeInfo(record)
        if first <= 1:
            self._fail("no card in the logger" if first == 1 else "SendGetVolumeInfo")
        raw = bytes(record)
        bytes_per_sector, = struct.unpack_from("<H", raw, 0)
        root, = struct.unpack_from("<I", raw, 39)
        return VolumeInfo(label=raw[16:27].decode("latin-1").rstrip(), bytes_per_sector=bytes_per_sector,
                          sectors_per_cluster=raw[2], root_cluster=root, first_data_sector=int(first))

    def _read_sector(self, sector):
        buffer = _buffer(SECTOR_SIZE)
        number = ctypes.c_uint32(sector)
        if not self._lib.SendFindNextFATEntry(ctypes.byref(number), buffer, SECTOR_SIZE):
            self._fail("reading card sector %d" % sector)
        return bytes(buffer)

    def _folder_entries(self, volume, cluster):
        entries = []
        long_parts = []
        for _ in range(MAX_FOLDER_CLUSTERS):
            first_sector = (cluster - 2) * volume.sectors_per_cluster + volume.first_data_sector
            for index in range(volume.sectors_per_cluster):
                sector = self._read_sector(first_sector + index)
                for offset in range(0, SECTOR_SIZE, 32):
                    entry = sector[offset:offset + 32]
                    if entry[0] == 0:
                        return entries
                    if entry[0] == 0xE5:
                        long_parts = []
                        continue
                    attributes = entry[11]
                    if attributes & 0x3F == 0x0F:
                        long_parts.append(entry)
                        continue
                    if attributes & 0x08:  # the volume label
                        long_parts = []
                        continue
                    entries.append(_folder_entry(entry, long_parts))
                    long_parts = []
            cluster = self._lib.SendNextEntryCluster(first_sector)
            if cluster < 2:
                return entries
        self._fail("the folder's cluster chain does not end")

    def list_folder(self, path=""):
        """The entries of a card folder ("" for the root; names are
        case-insensitive, long or 8.3), without "." and ".."."""
        self._require_open()
        volume = self.volume_info()
        cluster = volume.root_cluster
        if path.strip("/"):
            entry = self._resolve(volume, path)
            if not entry.is_folder:
                raise CoraxError("not a folder on the card: " + path)
            cluster = entry.first_cluster or volume.root_cluster
        return [e for e in self._folder_entries(volume, cluster) if e.short_name not in (".", "..")]

    def _resolve(self, volume, path):
        cluster = volume.root_cluster
        found = None
        for part in [p for p in path.split("/") if p]:
            wanted = part.upper()
            found = next((e for e in self._folder_entries(volume, cluster)
                          if wanted in (e.name.upper(), e.short_name.upper())), None)
            if found is None:
                raise CoraxError("no such file or folder on the card: " + path)
            cluster = found.first_cluster or volume.root_cluster
        if found is None:
            raise CoraxError("a path on the card is needed")
        return found

    def download(self, path, progress=None):
        """The whole content of a file on the card as bytes. `progress`
        (optional) is called with (bytes so far, size)."""
        self._require_open()
        volume = self.volume_info()
        entry = self._resolve(volume, path)
        if entry.is_folder:
            raise CoraxError("a folder cannot be downloaded: " + path)
        data = bytearray()
        block = _buffer(DOWNLOAD_BLOCK)
        while len(data) < entry.size:
            if not self._lib.SendGetDownloadLogData(entry.first_cluster, len(data), DOWNLOAD_BLOCK, block,
                                                     DOWNLOAD_BLOCK):
                self._fail("downloading %s at byte %d" % (path, len(data)))
            data += bytes(block)[:entry.size - len(data)]
            if progress:
                progress(len(data), entry.size)
        return bytes(data)


def _short_name(entry):
    base = entry[0:8].decode("latin-1").rstrip()
    if entry[0] == 0x05:  # a first byte of E5 is stored as 05
        base = "\xe5" + base[1:]
    extension = entry[8:11].decode("latin-1").rstrip()
    return base + ("." + extension if extension else "")


def _folder_entry(entry, long_parts):
    short = _short_name(entry)
    name = short
    if long_parts:
        # Long-name parts come last first; each holds 13 UTF-16 units.
        units = b""
        for part in reversed(long_parts):
            units += part[1:11] + part[14:26] + part[28:32]
        text = units.decode("utf-16-le", "replace")
        name = text.split("\0", 1)[0].rstrip("\uffff") or short
    high, = struct.unpack_from("<H", entry, 20)
    low, = struct.unpack_from("<H", entry, 26)
    size, = struct.unpack_from("<I", entry, 28)
    return FolderEntry(name=name, short_name=short, is_folder=bool(entry[11] & 0x10), size=size,
                       first_cluster=(high << 16) | low)

'''UDisks2 for the cardmate tests: a python-dbusmock template with the
objects, properties and methods UDisks2 publishes for a card reader, a fixed
disk, a second removable stick, and what only a real machine has and the
real daemon in the tests cannot show: a machine booted from a card, a card
mounted by hand outside the removable-media folders, a USB hard disk, a
volume marked to be ignored.

Parameters (JSON): image (the card reader's FAT32 image: OpenDevice opens
it, Format runs mkfs.fat on it), mount (the folder Mount reports), log (a
file that gets one line per call that changes something).
The mock method SetFailure(method, error) makes the next call of `method`
fail with the D-Bus error `error`.
'''

import os
import subprocess

import dbus
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'

FAILURES = {}
SETTINGS = {}


def _log(line):
    with open(SETTINGS['log'], 'a', encoding='utf-8') as out:
        out.write(line + '\n')


def _fail_if_asked(method):
    error = FAILURES.pop(method, None)
    if error:
        raise dbus.exceptions.DBusException(method + ' refused by the test', name=error)


def _drive(mock, name, removable, media_removable=None):
    path = f'{MAIN_OBJ}/drives/{name}'
    mock.AddObject(path, DRIVE, {
        'Removable': dbus.Boolean(removable),
        'MediaRemovable': dbus.Boolean(removable if media_removable is None else media_removable),
        'MediaAvailable': dbus.Boolean(True),
        'Media': '', 'MediaCompatibility': dbus.Array([], signature='s'),
        'Vendor': 'Corax', 'Model': name, 'Id': f'Corax-{name}-0001',
    }, [])
    return path


def _block(mock, name, drive, id_type, label, filesystem=True, mounted=None, **hints):
    path = f'{MAIN_OBJ}/block_devices/{name}'
    device = dbus.ByteArray(f'/dev/{name}'.encode() + b'\0')
    mock.AddObject(path, BLOCK, {
        'Device': device, 'PreferredDevice': device,
        'Drive': dbus.ObjectPath(drive),
        'IdType': id_type, 'IdUsage': 'filesystem' if id_type else '', 'IdLabel': label,
        'IdVersion': 'FAT32' if id_type == 'vfat' else '', 'IdUUID': '1234-ABCD' if id_type else '',
        'ReadOnly': dbus.Boolean(False), 'HintIgnore': dbus.Boolean(hints.get('ignore', False)),
        'HintSystem': dbus.Boolean(hints.get('system', False)),
        'Size': dbus.UInt64(os.path.getsize(SETTINGS['image'])),
    }, [])
    obj = mockobject.objects[path]
    if filesystem:
        points = [dbus.ByteArray(m.encode() + b'\0') for m in ([mounted] if mounted else [])]
        obj.AddProperties(FILESYSTEM, {'MountPoints': dbus.Array(points, signature='ay')})
    return obj


def load(mock, parameters):
    SETTINGS.update(parameters)
    mock.AddProperties(MAIN_IFACE, {'Version': '2.9.4'})
    reader = _drive(mock, 'CardReader', True)
    disk = _drive(mock, 'FixedDisk', False)
    stick = _drive(mock, 'Stick', True)
    card = _block(mock, 'sdb1', reader, 'vfat', 'FLEET')
    card.AddProperties('org.freedesktop.UDisks2.Partition', {
        'Offset': dbus.UInt64(1048576), 'IsContainer': dbus.Boolean(False),
        'Table': dbus.ObjectPath(f'{MAIN_OBJ}/block_devices/sdb')})
    whole = _block(mock, 'sdb', reader, '', '', filesystem=False)  # the whole card: its partitions show
    whole.AddProperties('org.freedesktop.UDisks2.PartitionTable', {
        'Type': 'dos', 'Partitions': dbus.Array([dbus.ObjectPath(f'{MAIN_OBJ}/block_devices/sdb1')], signature='o')})
    _block(mock, 'sda1', disk, 'vfat', 'EFI')               # FAT, but not removable
    _block(mock, 'sdc1', stick, 'ext4', 'BACKUP')           # removable, not FAT: listed, to be formatted
    booted = _drive(mock, 'BootCard', True)                 # the machine runs from this card
    _block(mock, 'sdd1', booted, 'vfat', 'BOOT', mounted='/boot/firmware')
    _block(mock, 'sdd2', booted, 'vfat', 'SPARE')
    _block(mock, 'sde1', _drive(mock, 'ByHand', True), 'vfat', 'DATA', mounted='/srv/data')
    _block(mock, 'sdf1', _drive(mock, 'UsbDisk', True, False), 'vfat', 'USBHDD')
    _block(mock, 'sdg1', _drive(mock, 'Ignored', True), 'vfat', 'HIDDEN', ignore=True)
    _block(mock, 'sdh1', _drive(mock, 'System', True), 'vfat', 'SYS', system=True)

    def open_device(self, mode, options):
        _fail_if_asked('OpenDevice')
        _log(f'OpenDevice {mode}')
        fd = os.open(SETTINGS['image'], os.O_RDONLY)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)

    def mount(self, options):
        _fail_if_asked('Mount')
        _log('Mount')
        self.Set(FILESYSTEM, 'MountPoints',
                 dbus.Array([dbus.ByteArray(SETTINGS['mount'].encode() + b'\0')], signature='ay'))
        return SETTINGS['mount']

    def unmount(self, options):
        _fail_if_asked('Unmount')
        _log('Unmount')
        self.Set(FILESYSTEM, 'MountPoints', dbus.Array([], signature='ay'))

    def format_block(self, fs_type, options):
        _fail_if_asked('Format')
        args = [str(a) for a in options.get('mkfs-args', [])]
        label = str(options.get('label', ''))
        _log(f'Format {fs_type} label={label} mkfs-args={" ".join(args)}')
        mounted = self.Get(FILESYSTEM, 'MountPoints')
        if len(mounted) > 0:
            raise dbus.exceptions.DBusException('mounted', name='org.freedesktop.UDisks2.Error.DeviceBusy')
        subprocess.run(['mkfs.fat', *args, *(['-n', label] if label else []), SETTINGS['image']], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.Set(BLOCK, 'IdLabel', label)

    card.AddMethod(BLOCK, 'OpenDevice', 'sa{sv}', 'h', open_device)
    card.AddMethod(BLOCK, 'Format', 'sa{sv}', '', format_block)
    card.AddMethod(FILESYSTEM, 'Mount', 'a{sv}', 's', mount)
    card.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', unmount)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetFailure(_self, method, error):
    '''The next call of `method` fails with the D-Bus error `error`.'''
    FAILURES[method] = error

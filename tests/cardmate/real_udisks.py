#!/usr/bin/python3
'''The real UDisks2 for the cardmate tests: a system bus of its own, udevd,
udisksd, and loop devices over image files that a udev rule makes look like
SD cards in a card reader (a removable drive, "flash_sd" media). The kernel
has no vfat here, so a mount.vfat helper mounts through fusefat as a fuseblk
file system that UDisks2 takes for the device's own.

Run by a test as its child. It prints one JSON line when everything is up:
{"bus": ADDRESS, "dir": FOLDER, "polkit": true when polkitd runs} (image
files for cards go into FOLDER), or
{"skip": REASON} when this machine cannot run it. Then it reads commands,
one a line, and answers each with one JSON line:
  attach NAME       the image FOLDER/NAME on a loop device -> {"device": "/dev/loopN"}
  detach DEVICE     takes the card out                     -> {}
  swap DEVICE NAME  another card in the same reader: NAME's bytes written
                    over DEVICE                           -> {}
  fatal             (test only) ends as if the test died
When its input ends (the test finished, failed or was killed) everything it
made is undone: mounts, loop devices, the rule, the helper, the processes it
started (by their ids), and the folder.

Only loop devices over image files in FOLDER ever match the rule, and only
devices the harness attached are touched.
'''

import fcntl
import re
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

UDISKSD = '/usr/libexec/udisks2/udisksd'
UDEVD = '/lib/systemd/systemd-udevd'
POLKITD = '/usr/lib/polkit-1/polkitd'
RULES_DIR = '/run/udev/rules.d'
RULE_NAME = '99-corax-test-card.rules'
LOCK = '/run/lock/corax-real-udisks.lock'
HELPER_PLACES = ['/sbin/mount.vfat', '/usr/sbin/mount.vfat']

BUS_CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
'''

# Matches loop devices over our images only; the card's serial is the image's name.
RULE = '''SUBSYSTEM=="block", KERNEL=="loop[0-9]*", ENV{{DEVTYPE}}=="disk", ATTR{{loop/backing_file}}=="{dir}/*.img", \\
  PROGRAM="/usr/bin/basename $attr{{loop/backing_file}} .img", ENV{{ID_SERIAL}}="CoraxTest_$result", \\
  ENV{{ID_SERIAL_SHORT}}="$result", ENV{{ID_VENDOR}}="Corax", ENV{{ID_MODEL}}="Test_Card_Reader", \\
  ENV{{ID_DRIVE_FLASH_SD}}="1", ENV{{ID_DRIVE_MEDIA_FLASH_SD}}="1"
'''

# libmount runs mount.vfat SPEC DIR [-o OPTIONS]: fusefat over the block
# device, named after it, so UDisks2 sees the device mounted.
HELPER = '''#!/bin/sh
spec="$1"; dir="$2"
case "$spec" in /dev/loop*) ;; *) echo "mount.vfat (cardmate tests): $spec is not a test card" >&2; exit 32 ;; esac
mode=rw+
for arg in "$@"; do case "$arg" in ro|ro,*|*,ro|*,ro,*) mode=ro ;; esac; done
exec /usr/bin/fusefat -o "$mode,blkdev,allow_other,fsname=$spec" "$spec" "$dir"
'''


class Harness:
    def __init__(self):
        self.dir = None
        self.processes = []  # (name, Popen) we started, stopped in reverse order
        self.loops = []
        self.made_run_udev = False
        self.rule = None
        self.helper = None
        self.lock = None
        self.env = dict(os.environ)

    def say(self, value):
        sys.stdout.write(json.dumps(value) + '\n')
        sys.stdout.flush()

    def skip_reason(self):
        if os.geteuid() != 0:
            return 'needs root (loop devices, udevd and udisksd)'
        if not os.path.exists('/dev/loop-control'):
            return 'no loop devices on this machine (/dev/loop-control)'
        for program in (UDISKSD, UDEVD, '/usr/bin/fusefat', '/usr/sbin/losetup', '/usr/bin/dbus-daemon'):
            if not os.path.exists(program):
                return f'{program} is not installed (packages udisks2, udev, fusefat, dbus-daemon)'
        for entry in os.listdir('/proc'):
            try:
                with open(f'/proc/{entry}/comm', encoding='utf-8') as comm:
                    if comm.read().strip() == 'udisksd':
                        return 'a udisksd of the system runs; a second one would fight it over the same devices'
            except (OSError, ValueError):
                pass
        if any(os.path.lexists(place) for place in HELPER_PLACES):
            return 'a mount.vfat of the system is installed; the fusefat helper would not be used'
        if subprocess.run(['losetup', '-f'], capture_output=True).returncode != 0:
            return 'no free loop device'
        return None

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, env=self.env, **kwargs)
        self.processes.append((name, process))
        return process

    def wait_for(self, what, check, seconds=30):
        deadline = time.monotonic() + seconds
        while not check():
            if time.monotonic() > deadline:
                raise RuntimeError(f'{what} did not come up in {seconds} s')
            time.sleep(0.02)

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=True).stdout

    def up(self):
        # One harness at a time on a machine: they share udevd and the helper.
        self.lock = open(LOCK, 'w')
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.dir = tempfile.mkdtemp(prefix='corax-udisks-')
        os.chmod(self.dir, 0o755)

        config = os.path.join(self.dir, 'bus.conf')
        socket = os.path.join(self.dir, 'bus')
        with open(config, 'w', encoding='utf-8') as out:
            out.write(BUS_CONFIG.format(socket=socket))
        bus = self.start('dbus-daemon', ['dbus-daemon', f'--config-file={config}', '--nofork', '--nopidfile',
                                         '--print-address=1'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError('dbus-daemon did not start')
        self.env['DBUS_SYSTEM_BUS_ADDRESS'] = address

        self.made_run_udev = not os.path.exists('/run/udev')
        self.media_made = [p for p in ('/media/root', '/run/media/root', '/run/media') if not os.path.exists(p)]
        os.makedirs(RULES_DIR, exist_ok=True)
        self.rule = os.path.join(RULES_DIR, RULE_NAME)
        with open(self.rule, 'w', encoding='utf-8') as out:
            out.write(RULE.format(dir=self.dir))
        helper = os.path.join(self.dir, 'mount.vfat')
        with open(helper, 'w', encoding='utf-8') as out:
            out.write(HELPER)
        os.chmod(helper, 0o755)
        place = next((p for p in HELPER_PLACES if os.path.isdir(os.path.dirname(p))), None)
        os.symlink(helper, place)
        self.helper = place

        # A udevd that already runs is the machine's: used, left alone.
        if subprocess.run(['udevadm', 'control', '--ping'], capture_output=True).returncode != 0:
            self.start('systemd-udevd', [UDEVD], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.wait_for('systemd-udevd', lambda: subprocess.run(
                ['udevadm', 'control', '--ping'], capture_output=True).returncode == 0)
        self.run('udevadm', 'control', '--reload')

        # polkitd before udisksd, which looks for it once, at its start: a
        # caller other than root is then asked through polkit, as on a desktop
        # (with no agent here to answer).
        polkit = os.path.exists(POLKITD)
        if polkit:
            self.start('polkitd', [POLKITD, '--no-debug'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.wait_for('polkitd', lambda: self.has_owner('org.freedesktop.PolicyKit1'))
        self.start('udisksd', [UDISKSD, '--no-sigint'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for('udisksd', lambda: self.has_owner('org.freedesktop.UDisks2'))
        self.say({'bus': address, 'dir': self.dir, 'polkit': polkit})

    def has_owner(self, name):
        return subprocess.run(
            ['dbus-send', '--system', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
             'org.freedesktop.DBus.NameHasOwner', f'string:{name}'],
            env=self.env, capture_output=True, text=True).stdout.strip().endswith('true')

    def attach(self, name):
        image = os.path.join(self.dir, os.path.basename(name))
        device = self.run('losetup', '--find', '--show', '--partscan', image).strip()
        self.loops.append(device)
        # udisks makes Drive objects on "add" only; attaching sends "change".
        self.run('udevadm', 'settle')
        devices = [device] + sorted(f'/dev/{p}' for p in os.listdir(f'/sys/block/{os.path.basename(device)}')
                                    if p.startswith(os.path.basename(device) + 'p'))
        self.run('udevadm', 'trigger', '--action=add', '--settle', *devices)
        # udisksd takes the event in after udev: wait until it shows the
        # device (a card with its drive).
        card = image.endswith('.img')

        def shown(block):
            info = subprocess.run(['udisksctl', 'info', '-b', block], env=self.env, capture_output=True, text=True)
            drive = info.stdout.split('Drive:')[-1].split('\n')[0].strip() if 'Drive:' in info.stdout else ''
            return info.returncode == 0 and (not card or drive not in ('', "'/'"))
        for block in devices:
            self.wait_for(f'UDisks2 to show {block}', lambda b=block: shown(b), 20)
        return {'device': device}

    def release(self, device):
        for line in open('/proc/self/mounts', encoding='utf-8').read().splitlines():
            fields = line.split()
            if fields and (fields[0] == device or fields[0].startswith(device + 'p')):
                # Blanks and the like are octal escapes in the mount table.
                point = re.sub(r'\\([0-7]{3})', lambda m: chr(int(m.group(1), 8)), fields[1])
                subprocess.run(['umount', point], capture_output=True)
                if point.startswith(('/media/', '/run/media/')):
                    try:
                        os.rmdir(point)
                    except OSError:
                        pass
        # Detached once the last holder (a mount helper ending) lets go.
        subprocess.run(['losetup', '-d', device], capture_output=True)
        backing = f'/sys/block/{os.path.basename(device)}/loop/backing_file'
        try:
            self.wait_for(f'{device} to be free', lambda: not os.path.exists(backing), 20)
        except RuntimeError:
            pass
        # A card taken out of a reader: UDisks2 forgets the drive, as it
        # never does for a loop device on its own.
        subprocess.run(['udevadm', 'trigger', '--action=remove', '--settle', device], capture_output=True)

    def swap(self, device, name):
        """Another card in the same reader: the new image's bytes written
        over the device, and UDisks2 waited for until it shows the new volume."""
        def volume_id():
            return subprocess.run(['udisksctl', 'info', '-b', device], env=self.env, capture_output=True,
                                  text=True).stdout.split('IdUUID:')[-1].split('\n')[0].strip()
        before = volume_id()
        with open(os.path.join(self.dir, os.path.basename(name)), 'rb') as source, open(device, 'r+b') as target:
            shutil.copyfileobj(source, target, 1 << 20)
            target.flush()
            os.fsync(target.fileno())
        self.run('udevadm', 'settle')
        self.wait_for('UDisks2 to see the new card', lambda: volume_id() not in ('', before), 20)
        return {}

    def detach(self, device):
        if device not in self.loops:
            raise RuntimeError(f'{device} was not attached here')
        self.release(device)
        self.loops.remove(device)
        return {}

    def down(self):
        for device in list(self.loops):
            self.release(device)
        self.loops.clear()
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        for path in (self.helper, self.rule):
            if path and os.path.lexists(path):
                os.unlink(path)
        if self.made_run_udev:
            shutil.rmtree('/run/udev', ignore_errors=True)
        for folder in getattr(self, 'media_made', []):
            try:
                os.rmdir(folder)  # made by udisksd for our mounts, empty now
            except OSError:
                pass
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        if self.lock:
            self.lock.close()


def main():
    # A session of its own: a time-out that kills the test's process group
    # does not stop the clean-up; the end of the input starts it.
    os.setsid()
    harness = Harness()
    reason = harness.skip_reason()
    if reason:
        harness.say({'skip': reason})
        return 0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        harness.up()
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] == 'fatal':
                break
            try:
                if words[0] == 'attach':
                    harness.say(harness.attach(words[1]))
                elif words[0] == 'detach':
                    harness.say(harness.detach(words[1]))
                elif words[0] == 'swap' and words[1] in harness.loops:
                    harness.say(harness.swap(words[1], words[2]))
                else:
                    harness.say({'error': f'unknown command {words[0]}'})
            except (subprocess.CalledProcessError, RuntimeError, OSError) as error:
                detail = getattr(error, 'stderr', '') or ''
                harness.say({'error': f'{error} {detail}'.strip()})
    except Exception as error:  # pylint: disable=broad-except
        harness.say({'error': str(error)})
    finally:
        harness.down()
    return 0


if __name__ == '__main__':
    sys.exit(main())

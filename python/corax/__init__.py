"""Corax loggers from Python: a ctypes binding of libdevhub.

    import corax
    with corax.Device() as logger:
        print(logger.firmware_version())
        for entry in logger.list_folder("LOGS"):
            print(entry.name, entry.size)
        data = logger.download("LOGS/TRIP0001.OVD")

devhub reads its interface settings ("mastp.ini") from the host program's
settings folder: $CORAX_SETTINGS_DIR when it is set (read when the Device
opens, so a script may set os.environ first), else beside the Python
executable in a portable folder (a virtual environment outside /usr), else
$XDG_CONFIG_HOME/corax/. Set the interface there, e.g. with
`CORAX_SETTINGS_DIR=DIR coraxctl interface ...`.

Every failure raises CoraxError, which carries what failed and the status
texts devhub showed meanwhile. One Device at a time per process: devhub
keeps one engine.
"""

from ._devhub import CoraxError, Device, FolderEntry, VolumeInfo, load_library

__all__ = ["CoraxError", "Device", "FolderEntry", "VolumeInfo", "load_library"]

/*
 * Lists card drives from UDisks2's object tree over D-Bus and opens, mounts and formats them
 * through its Block and Filesystem methods. list() makes one GetManagedObjects call and filters
 * block objects into Drive records plus a Block record per key. drives() keeps those Block records
 * in blocks_ and drops cached descriptors (opened_) and turned-down questions (declined_) for any
 * key whose medium changed. openRaw, files and knownNotReady work from blocks_, so drives() must
 * run first; format() lists afresh itself. Failed calls are sorted by their D-Bus error name into
 * FormatOutcome values, with text in lastError_.
 */
#include "drives/udisks2_provider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include "drives/image_provider.hpp"
#include "drives/local_io.hpp"
#include "fat32/volume.hpp"
#include "files/atomic_file.hpp"

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;
// Declared so that QVariant can hold these map types; the constructor also registers them with Qt
// D-Bus for demarshalling.
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

namespace corax::cardmate {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlockIface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFsIface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDriveIface = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kTableIface = QStringLiteral("org.freedesktop.UDisks2.PartitionTable");
const QString kPartitionIface = QStringLiteral("org.freedesktop.UDisks2.Partition");
constexpr int kCallTimeoutMs = 25000;
// Mounting and opening may wait for the person to answer polkit.
constexpr int kInteractiveTimeoutMs = 5 * 60 * 1000;

// "ay" device paths and mount points end with a zero byte.
QString bytesText(const QByteArray& bytes)
{
    // Cuts at the first zero byte; an array without one is used whole.
    const auto end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QStringList byteStrings(const QVariant& value)
{
    QList<QByteArray> list;
    // The value arrives either still marshalled as a QDBusArgument or already converted; both
    // forms are handled.
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QByteArray>>();
    QStringList out;
    for (const auto& b : list)
        out << bytesText(b);
    return out;
}

// auth.no_user_interaction false lets polkit ask the person for a password during the call.
QVariantMap interactive() { return {{QStringLiteral("auth.no_user_interaction"), false}}; }

bool isCancel(const QString& error)
{
    return error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedCanceled") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.Cancelled");
}

// Refused for want of authorisation that nobody could give: no polkit agent
// to ask (CanObtain), or no polkit at all.
bool isNotAuthorized(const QString& error)
{
    return error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized");
}

bool isRefusal(const QString& error)
{
    return error == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotSupported");
}

// The running system lives there: a drive holding one of these is no card.
bool isSystemMount(const QString& mountPoint)
{
    // startsWith covers /boot and any mount below it, such as /boot/efi.
    return mountPoint == QLatin1String("/") || mountPoint == QLatin1String("/usr") ||
           mountPoint == QLatin1String("/home") || mountPoint.startsWith(QLatin1String("/boot"));
}

// Where desktops mount removable media; a card mounted anywhere else was
// mounted by hand (or by fstab) for a purpose of its own.
bool isRemovableMediaFolder(const QString& mountPoint)
{
    return mountPoint.startsWith(QLatin1String("/media/")) || mountPoint.startsWith(QLatin1String("/run/media/"));
}

// A drive that takes cards (or sticks): its media come and go. A USB hard
// disk is "removable" to UDisks2 but its medium is not.
bool takesCards(const QVariantMap& drive)
{
    // Any one sign is enough: removable media, a flash media type, or flash among the compatible
    // media.
    if (drive.value(QStringLiteral("MediaRemovable")).toBool())
        return true;
    if (drive.value(QStringLiteral("Media")).toString().startsWith(QLatin1String("flash")))
        return true;
    const QStringList compatible = drive.value(QStringLiteral("MediaCompatibility")).toStringList();
    return std::any_of(compatible.begin(), compatible.end(),
                       [](const QString& m) { return m.startsWith(QLatin1String("flash")); });
}

QList<QDBusObjectPath> objectPaths(const QVariant& value)
{
    QList<QDBusObjectPath> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QDBusObjectPath>>();
    return list;
}

}  // namespace

Udisks2DriveProvider::Udisks2DriveProvider(QDBusConnection bus) : bus_(std::move(bus))
{
    // Registered once here, before any call whose reply carries these types.
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

Udisks2DriveProvider::Listing Udisks2DriveProvider::list()
{
    Listing out;
    auto call = QDBusMessage::createMethodCall(kService, kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                               QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    // No reply (no UDisks2, a timeout) leaves answered false and the listing empty; drives() turns
    // that into the problem text.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    out.answered = true;
    ManagedObjects objects;
    reply.arguments().at(0).value<QDBusArgument>() >> objects;

    // Drives that hold the running system, by any of their volumes; and
    // partitioned media, by their partitions (the table's own list of them
    // can lag behind).
    std::set<QString> systemDrives;
    std::set<QString> partitioned;
    // First pass: collect partition tables that have partitions and drives with a volume on a
    // system mount, so the second pass can skip them whatever order the map holds the objects in.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(kPartitionIface))
            partitioned.insert((*it)[kPartitionIface].value(QStringLiteral("Table")).value<QDBusObjectPath>().path());
        if (!it->contains(kBlockIface) || !it->contains(kFsIface))
            continue;
        const QString drive = (*it)[kBlockIface].value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
        const QStringList mounts = byteStrings((*it)[kFsIface].value(QStringLiteral("MountPoints")));
        if (std::any_of(mounts.begin(), mounts.end(), isSystemMount))
            systemDrives.insert(drive);
    }

    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const InterfaceProperties& ifaces = it.value();
        if (!ifaces.contains(kBlockIface))
            continue;
        const QVariantMap& block = ifaces[kBlockIface];
        // UDisks2's own hints drop system and ignored blocks before any other test.
        if (block.value(QStringLiteral("HintSystem")).toBool() || block.value(QStringLiteral("HintIgnore")).toBool())
            continue;
        const auto drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>();
        const auto driveObject = objects.constFind(drivePath);
        if (driveObject == objects.cend() || !driveObject->contains(kDriveIface) ||
            systemDrives.count(drivePath.path()))
            continue;
        const QVariantMap& drive = (*driveObject)[kDriveIface];
        if (!takesCards(drive))
            continue;
        Block b;
        b.size = block.value(QStringLiteral("Size")).toULongLong();
        if (b.size == 0)
            continue;  // a reader without a card
        // A partitioned medium shows as its partitions; an extended
        // partition only holds others.
        if (ifaces.contains(kTableIface) &&
            (partitioned.count(it.key().path()) ||
             !objectPaths(ifaces[kTableIface].value(QStringLiteral("Partitions"))).isEmpty()))
            continue;
        // A partition contributes its byte offset on the disk; writeFat32 passes it to mkfs.fat
        // divided by the sector size.
        if (ifaces.contains(kPartitionIface)) {
            const QVariantMap& partition = ifaces[kPartitionIface];
            if (partition.value(QStringLiteral("IsContainer")).toBool())
                continue;
            b.offset = partition.value(QStringLiteral("Offset")).toULongLong();
        }
        if (ifaces.contains(kFsIface))
            b.mountPoints = byteStrings(ifaces[kFsIface].value(QStringLiteral("MountPoints")));
        // A block mounted only outside /media/ and /run/media/ is skipped; an unmounted block is
        // kept.
        if (!b.mountPoints.isEmpty() &&
            std::none_of(b.mountPoints.begin(), b.mountPoints.end(), isRemovableMediaFolder))
            continue;
        b.readOnly = block.value(QStringLiteral("ReadOnly")).toBool();

        Drive d;
        d.key = it.key().path().toStdString();
        // PreferredDevice when UDisks2 sets one, otherwise Device.
        QString device = bytesText(block.value(QStringLiteral("PreferredDevice")).toByteArray());
        if (device.isEmpty())
            device = bytesText(block.value(QStringLiteral("Device")).toByteArray());
        d.device = device.toStdString();
        d.size = b.size;
        d.label = block.value(QStringLiteral("IdLabel")).toString().toStdString();
        d.fileSystem = block.value(QStringLiteral("IdType")).toString().toStdString();
        d.version = block.value(QStringLiteral("IdVersion")).toString().toStdString();
        d.uuid = block.value(QStringLiteral("IdUUID")).toString().toStdString();
        d.vendor = drive.value(QStringLiteral("Vendor")).toString().toStdString();
        d.model = drive.value(QStringLiteral("Model")).toString().toStdString();
        d.serial = drive.value(QStringLiteral("Id")).toString().toStdString();
        if (!b.mountPoints.isEmpty())
            d.mountPoint = b.mountPoints.front().toStdString();
        d.readOnly = b.readOnly;
        d.text = driveText(d);
        // medium joins uuid, serial, size and type, for example
        // "1234-ABCD/SD123/31914983424/vfat"; drives() treats any difference as another card.
        b.medium = d.uuid + '/' + d.serial + '/' + std::to_string(d.size) + '/' + d.fileSystem;
        // Keyed by the object path, the same string as Drive::key.
        out.blocks[d.key] = b;
        out.drives.push_back(std::move(d));
    }
    return out;
}

std::vector<Drive> Udisks2DriveProvider::drives()
{
    Listing listing = list();
    // An unanswered listing sets the lasting problem text; an answered one clears it.
    problem_ = listing.answered ? std::string() : std::string(kUdisksMissing);
    // A card taken out or swapped for another: its device and any refusal
    // go with it (the new card is asked for afresh).
    const auto same = [&](const std::string& key) {
        const auto before = blocks_.find(key);
        const auto now = listing.blocks.find(key);
        return before != blocks_.end() && now != listing.blocks.end() && before->second.medium == now->second.medium;
    };
    // Cached descriptors and turned-down questions survive only for media still present and
    // unchanged, so a swapped card is asked for again.
    std::erase_if(opened_, [&](const auto& entry) { return !same(entry.first); });
    std::erase_if(declined_, [&](const std::string& key) { return !same(key); });
    // blocks_ is replaced only after both erase_if calls, because `same` reads the previous
    // blocks_.
    blocks_ = std::move(listing.blocks);
    return std::move(listing.drives);
}

std::optional<bool> Udisks2DriveProvider::knownNotReady(const Drive& drive)
{
    // UDisks2 drops a card's object when the card goes: listed means a
    // medium is there. Asked without opening the device, so the drive timer
    // never brings up a password question.
    const auto it = blocks_.find(drive.key);
    // list() never stores a Block of size 0, so this is true exactly when the key is no longer
    // listed.
    return it == blocks_.end() || it->second.size == 0;
}

FormatOutcome Udisks2DriveProvider::failed(const QDBusMessage& reply)
{
    // The D-Bus error text is kept first and replaced by kNotAuthorized when no agent could ask.
    lastError_ = reply.errorMessage().toStdString();
    if (isCancel(reply.errorName()))
        return FormatOutcome::Cancelled;
    if (isNotAuthorized(reply.errorName())) {
        lastError_ = kNotAuthorized;
        return FormatOutcome::NotAuthorized;
    }
    // Busy or unsupported becomes CannotFormat; any other error name becomes Failed.
    return isRefusal(reply.errorName()) ? FormatOutcome::CannotFormat : FormatOutcome::Failed;
}

std::unique_ptr<FdVolume> Udisks2DriveProvider::openDevice(const std::string& key, const QString& mode, int flags)
{
    auto call = QDBusMessage::createMethodCall(kService, QString::fromStdString(key), kBlockIface,
                                               QStringLiteral("OpenDevice"));
    // OpenDevice takes the mode ("r" or "rw") and the options; `flags` goes in as extra open(2)
    // flags only when non-zero.
    QVariantMap options = interactive();
    if (flags != 0)
        options.insert(QStringLiteral("flags"), flags);
    call << mode << options;
    // BlockWithGui waits for the reply while the event loop keeps running, for up to five minutes,
    // as polkit may show its question meanwhile.
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, kInteractiveTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // failed() is called only for its lastError_ text; a cancelled question is kept in
        // declined_ so that openRaw without mayAsk does not ask again.
        static_cast<void>(failed(reply));
        if (isNotAuthorized(reply.errorName()))
            authProblem_ = kNotAuthorized;
        if (isCancel(reply.errorName()))
            declined_.insert(key);
        return nullptr;
    }
    const auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
    // Duplicated because QDBusUnixFileDescriptor closes its own descriptor when it goes away;
    // FdVolume owns the copy.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return nullptr;
    // A successful open clears the remembered authorisation problem and any refusal for this card.
    authProblem_.clear();
    declined_.erase(key);
    return std::make_unique<FdVolume>(fd);
}

std::unique_ptr<RawVolume> Udisks2DriveProvider::openRaw(const Drive& drive, bool mayAsk)
{
    // Only keys from the last drives() listing can be opened.
    if (!blocks_.count(drive.key))
        return nullptr;
    auto cached = opened_.find(drive.key);
    if (cached == opened_.end()) {
        // A question the person turned down is asked again only when mayAsk is true.
        if (!mayAsk && declined_.count(drive.key))
            return nullptr;
        auto opened = openDevice(drive.key, QStringLiteral("r"), 0);
        if (!opened)
            return nullptr;
        cached = opened_.emplace(drive.key, std::move(opened)).first;
    }
    // Each caller gets its own duplicate of the cached descriptor, so closing the returned
    // FdVolume keeps the cache open and the next read needs no new question.
    const int fd = ::fcntl(cached->second->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // Pages of the device cached before the last write through the mount
    // would show the card as it was; drop them (clean pages only).
    static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    return std::make_unique<FdVolume>(fd);
}

std::unique_ptr<CardFiles> Udisks2DriveProvider::files(const Drive& drive)
{
    const auto it = blocks_.find(drive.key);
    if (it == blocks_.end())
        return nullptr;
    // A mounted card is used where it is; otherwise Mount is called and the new mount point is
    // kept in blocks_ until the next drives().
    if (!it->second.mountPoints.isEmpty())
        return std::make_unique<MountedFiles>(it->second.mountPoints.front().toStdString());
    auto call =
        QDBusMessage::createMethodCall(kService, QString::fromStdString(drive.key), kFsIface, QStringLiteral("Mount"));
    call << interactive();
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, kInteractiveTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        static_cast<void>(failed(reply));
        if (isNotAuthorized(reply.errorName()))
            authProblem_ = kNotAuthorized;
        return nullptr;
    }
    // Mount answers with the mount point as a string; an empty one counts as failure.
    const QString mountPoint = reply.arguments().at(0).toString();
    if (mountPoint.isEmpty())
        return nullptr;
    it->second.mountPoints = QStringList{mountPoint};
    return std::make_unique<MountedFiles>(mountPoint.toStdString());
}

bool Udisks2DriveProvider::isFat32(const std::string& key)
{
    // A fresh read descriptor each time, never the cached one, with its cached pages dropped, so
    // the sector read is the one on the card now.
    auto volume = openDevice(key, QStringLiteral("r"), 0);
    std::array<std::uint8_t, fat32::kSectorSize> sector0{};
    if (!volume)
        return false;
    static_cast<void>(::posix_fadvise(volume->fd(), 0, 0, POSIX_FADV_DONTNEED));
    // True only when a complete sector is read and parses as a FAT32 boot sector.
    return volume->read(0, sector0) == static_cast<long>(sector0.size()) && fat32::parseBootSector(sector0);
}

FormatOutcome Udisks2DriveProvider::writeFat32(const std::string& key, const Block& block, const std::string& label)
{
    // mkfs.fat makes the volume in a sparse image file of the card's size;
    // its head (boot sectors, both FATs, the root folder) is what a FAT32
    // volume is, and goes onto the card through a descriptor UDisks2 opens.
    files::TempFile image(std::filesystem::temp_directory_path() / "cardmate-format.img");
    // The image gets the card's size so that mkfs.fat lays out the volume for the whole card.
    if (!image.valid() || ::ftruncate(image.fd(), static_cast<off_t>(block.size)) != 0) {
        lastError_ = "No room for the temporary image of the new volume.";
        return FormatOutcome::Failed;
    }
    // -h records the partition's start, in sectors, as hidden sectors in the boot sector; it is 0
    // for an unpartitioned card.
    std::vector<std::string> argv = {"mkfs.fat", "-F", "32", "-h", std::to_string(block.offset / fat32::kSectorSize)};
    if (!label.empty())
        argv.insert(argv.end(), {"-n", label});
    argv.push_back(image.path());
    std::array<std::uint8_t, fat32::kSectorSize> sector0{};
    std::optional<fat32::BootSector> boot;
    // A failed run or a short read of the image's first sector leaves boot empty.
    if (runProgram(argv) == 0 && ::pread(image.fd(), sector0.data(), sector0.size(), 0) == 512)
        boot = fat32::parseBootSector(sector0);
    if (!boot) {
        lastError_ = "mkfs.fat could not make a FAT32 volume of " + sizeText(block.size) +
                     " (FAT32 needs at least about 33 MB).";
        return FormatOutcome::Failed;
    }
    // The head ends one cluster past the first data sector: first data sector 16384, 8 sectors per
    // cluster and 512-byte sectors give (16384 + 8) * 512 = 8 392 704 bytes.
    const std::uint64_t head =
        (std::uint64_t{boot->firstDataSector()} + boot->sectorsPerCluster) * boot->bytesPerSector;
    // O_EXCL: refused while anything has the card mounted.
    auto device = openDevice(key, QStringLiteral("rw"), O_EXCL);
    // A device that cannot be opened exclusively (still mounted, access refused) gives
    // CannotFormat; lastError_ keeps openDevice's text.
    if (!device)
        return FormatOutcome::CannotFormat;
    // Copied in 1 MiB pieces; a head of 8 392 704 bytes is 8 full pieces and one of 4096 bytes.
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t at = 0; at < head; at += chunk.size()) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), head - at));
        if (::pread(image.fd(), chunk.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count) ||
            ::pwrite(device->fd(), chunk.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count)) {
            lastError_ = "Writing the new volume to the card failed: " + std::string(std::strerror(errno));
            return FormatOutcome::Failed;
        }
    }
    // fsync makes the head reach the card before the device is closed and rescanned.
    if (::fsync(device->fd()) != 0) {
        lastError_ = "Writing the new volume to the card failed: " + std::string(std::strerror(errno));
        return FormatOutcome::Failed;
    }
    device.reset();  // closing it after writing makes udev look at the card again
    auto rescan =
        QDBusMessage::createMethodCall(kService, QString::fromStdString(key), kBlockIface, QStringLiteral("Rescan"));
    rescan << QVariantMap{};
    // The Rescan result is not checked; Done rests on the write alone.
    static_cast<void>(bus_.call(rescan, QDBus::Block, kCallTimeoutMs));
    return FormatOutcome::Done;
}

FormatOutcome Udisks2DriveProvider::format(const Drive& drive, const std::string& label)
{
    // Cleared so that a later failure reports only its own text.
    lastError_.clear();
    // The question and the label window may have stood open for any time:
    // the medium formatted must still be the one the person chose.
    const Listing now = list();
    // The card is looked up in a fresh listing, not in blocks_, since the person's choice may be
    // old.
    const auto listed =
        std::find_if(now.drives.begin(), now.drives.end(), [&](const Drive& d) { return d.key == drive.key; });
    // Missing from the new listing covers a card taken out, a drive now holding a system mount,
    // and a card mounted outside the removable-media folders.
    if (listed == now.drives.end()) {
        lastError_ = "The drive is no removable card now (a system device, a fixed disk, or the card was taken out).";
        return FormatOutcome::NotACard;
    }
    // Device, uuid, size, serial and type must all match; the label may differ. The cached
    // descriptor of the old medium is dropped.
    if (listed->device != drive.device || listed->uuid != drive.uuid || listed->size != drive.size ||
        listed->serial != drive.serial || listed->fileSystem != drive.fileSystem) {
        lastError_ = "Another card is in the drive now: " + listed->text + ".";
        opened_.erase(drive.key);
        return FormatOutcome::Changed;
    }
    // at() finds the key: every listed drive has a Block under the same key.
    const Block block = now.blocks.at(drive.key);
    if (block.readOnly)
        return FormatOutcome::CannotFormat;
    opened_.erase(drive.key);  // nothing of ours holds the device while it is formatted
    const QString path = QString::fromStdString(drive.key);
    // A mounted card is unmounted first; a refused or failed unmount ends the format with
    // failed()'s outcome.
    if (!block.mountPoints.isEmpty()) {
        auto unmount = QDBusMessage::createMethodCall(kService, path, kFsIface, QStringLiteral("Unmount"));
        unmount << interactive();
        const QDBusMessage reply = bus_.call(unmount, QDBus::BlockWithGui, kInteractiveTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return failed(reply);
    }
    // blocks_ forgets the mount as well, so files() mounts afresh afterwards instead of using the
    // old path.
    if (auto it = blocks_.find(drive.key); it != blocks_.end())
        it->second.mountPoints.clear();
    auto call = QDBusMessage::createMethodCall(kService, path, kBlockIface, QStringLiteral("Format"));
    QVariantMap options = interactive();
    options.insert(QStringLiteral("label"), QString::fromStdString(label));
    // The logger reads FAT32 only. UDisks2 2.10 passes these to mkfs.fat;
    // older versions ignore them (checked below).
    options.insert(QStringLiteral("mkfs-args"), QStringList{QStringLiteral("-F"), QStringLiteral("32")});
    options.insert(QStringLiteral("update-partition-type"), true);
    call << QStringLiteral("vfat") << options;
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, kFormatTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return failed(reply);
    // When UDisks2's format already reads as FAT32 nothing more is done; otherwise the card gets a
    // FAT32 head made locally and is read back once more.
    if (isFat32(drive.key))
        return FormatOutcome::Done;
    const auto outcome = writeFat32(drive.key, block, label);
    if (outcome != FormatOutcome::Done)
        return outcome;
    // A second FAT32 test after the write: Done only when the card now reads back as FAT32.
    if (!isFat32(drive.key)) {
        lastError_ = "The card does not read back as FAT32 after formatting.";
        return FormatOutcome::Failed;
    }
    return FormatOutcome::Done;
}

}  // namespace corax::cardmate

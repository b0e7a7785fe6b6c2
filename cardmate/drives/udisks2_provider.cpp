#include "drives/udisks2_provider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include "drives/image_provider.hpp"
#include "drives/local_io.hpp"

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

namespace corax::cardmate {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlockIface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFsIface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDriveIface = QStringLiteral("org.freedesktop.UDisks2.Drive");
constexpr int kCallTimeoutMs = 25000;
// Mounting and opening may wait for the person to answer polkit.
constexpr int kInteractiveTimeoutMs = 5 * 60 * 1000;

// "ay" device paths and mount points end with a zero byte.
QString bytesText(const QByteArray& bytes)
{
    const auto end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QStringList byteStrings(const QVariant& value)
{
    QList<QByteArray> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QByteArray>>();
    QStringList out;
    for (const auto& b : list)
        out << bytesText(b);
    return out;
}

QVariantMap interactive() { return {{QStringLiteral("auth.no_user_interaction"), false}}; }

bool isCancel(const QString& error)
{
    return error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedCanceled") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.Cancelled");
}

bool isRefusal(const QString& error)
{
    return error == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotSupported") ||
           error == QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized");
}

}  // namespace

Udisks2DriveProvider::Udisks2DriveProvider(QDBusConnection bus) : bus_(std::move(bus))
{
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<QList<QByteArray>>();
}

std::vector<Drive> Udisks2DriveProvider::drives()
{
    auto call = QDBusMessage::createMethodCall(kService, kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                               QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    blocks_.clear();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        problem_ = kUdisksMissing;
        return {};
    }
    problem_.clear();
    ManagedObjects objects;
    reply.arguments().at(0).value<QDBusArgument>() >> objects;

    std::vector<Drive> out;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const InterfaceProperties& ifaces = it.value();
        if (!ifaces.contains(kBlockIface) || !ifaces.contains(kFsIface))
            continue;
        const QVariantMap& block = ifaces[kBlockIface];
        if (block.value(QStringLiteral("IdType")).toString() != QLatin1String("vfat") ||
            block.value(QStringLiteral("HintIgnore")).toBool())
            continue;
        const auto drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>();
        const auto driveObject = objects.constFind(drivePath);
        if (driveObject == objects.cend() || !driveObject->contains(kDriveIface))
            continue;
        const QVariantMap& drive = (*driveObject)[kDriveIface];
        if (!drive.value(QStringLiteral("Removable")).toBool() &&
            !drive.value(QStringLiteral("MediaRemovable")).toBool())
            continue;
        Block b;
        b.device = bytesText(block.value(QStringLiteral("PreferredDevice")).toByteArray());
        if (b.device.isEmpty())
            b.device = bytesText(block.value(QStringLiteral("Device")).toByteArray());
        b.label = block.value(QStringLiteral("IdLabel")).toString();
        b.mountPoints = byteStrings(ifaces[kFsIface].value(QStringLiteral("MountPoints")));
        b.readOnly = block.value(QStringLiteral("ReadOnly")).toBool();
        b.size = block.value(QStringLiteral("Size")).toULongLong();
        const std::string key = it.key().path().toStdString();
        const QString where = b.mountPoints.isEmpty() ? b.device : b.mountPoints.front();
        out.push_back({key, driveText(b.label.toStdString(), where.toStdString()), b.label.toStdString()});
        blocks_[key] = b;
    }
    // A card taken out: its device and any refusal go with it.
    std::erase_if(opened_, [this](const auto& entry) { return !blocks_.count(entry.first); });
    std::erase_if(declined_, [this](const std::string& key) { return !blocks_.count(key); });
    return out;
}

std::optional<bool> Udisks2DriveProvider::knownNotReady(const Drive& drive)
{
    // UDisks2 drops the file system's object when the card goes, and keeps
    // its type up to date: listed means a FAT volume is there.
    const auto it = blocks_.find(drive.key);
    return it == blocks_.end() || it->second.size == 0;
}

std::unique_ptr<RawVolume> Udisks2DriveProvider::openRaw(const Drive& drive, bool mayAsk)
{
    if (!blocks_.count(drive.key))
        return nullptr;
    auto cached = opened_.find(drive.key);
    if (cached == opened_.end()) {
        if (!mayAsk && declined_.count(drive.key))
            return nullptr;
        auto call = QDBusMessage::createMethodCall(kService, QString::fromStdString(drive.key), kBlockIface,
                                                   QStringLiteral("OpenDevice"));
        call << QStringLiteral("r") << interactive();
        const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, kInteractiveTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (isCancel(reply.errorName()))
                declined_.insert(drive.key);
            return nullptr;
        }
        const auto descriptor = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
        const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0)
            return nullptr;
        declined_.erase(drive.key);
        cached = opened_.emplace(drive.key, std::make_unique<FdVolume>(fd)).first;
    }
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
    if (!it->second.mountPoints.isEmpty())
        return std::make_unique<MountedFiles>(it->second.mountPoints.front().toStdString());
    auto call =
        QDBusMessage::createMethodCall(kService, QString::fromStdString(drive.key), kFsIface, QStringLiteral("Mount"));
    call << interactive();
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, kInteractiveTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nullptr;
    const QString mountPoint = reply.arguments().at(0).toString();
    if (mountPoint.isEmpty())
        return nullptr;
    it->second.mountPoints = QStringList{mountPoint};
    return std::make_unique<MountedFiles>(mountPoint.toStdString());
}

FormatOutcome Udisks2DriveProvider::format(const Drive& drive, const std::string& label)
{
    const auto it = blocks_.find(drive.key);
    if (it == blocks_.end() || it->second.readOnly)
        return FormatOutcome::CannotFormat;
    opened_.erase(drive.key);  // nothing of ours holds the device while it is formatted
    const QString path = QString::fromStdString(drive.key);
    const auto outcomeOf = [](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            return FormatOutcome::Done;
        if (isCancel(reply.errorName()))
            return FormatOutcome::Cancelled;
        return isRefusal(reply.errorName()) ? FormatOutcome::CannotFormat : FormatOutcome::Failed;
    };
    if (!it->second.mountPoints.isEmpty()) {
        auto unmount = QDBusMessage::createMethodCall(kService, path, kFsIface, QStringLiteral("Unmount"));
        unmount << interactive();
        const auto outcome = outcomeOf(bus_.call(unmount, QDBus::BlockWithGui, kInteractiveTimeoutMs));
        if (outcome != FormatOutcome::Done)
            return outcome;
        it->second.mountPoints.clear();
    }
    auto call = QDBusMessage::createMethodCall(kService, path, kBlockIface, QStringLiteral("Format"));
    QVariantMap options = interactive();
    options.insert(QStringLiteral("label"), QString::fromStdString(label));
    // The logger reads FAT32 only; mkfs.vfat would pick FAT16 for a small card.
    options.insert(QStringLiteral("mkfs-args"), QStringList{QStringLiteral("-F"), QStringLiteral("32")});
    call << QStringLiteral("vfat") << options;
    return outcomeOf(bus_.call(call, QDBus::BlockWithGui, kFormatTimeoutMs));
}

}  // namespace corax::cardmate

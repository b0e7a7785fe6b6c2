// The UDisks2 back-end: removable drives through the UDisks2 service on the
// system bus (QtDBus). Lists every card medium (a whole medium or its
// partitions, whatever it holds) on a drive that takes removable media,
// leaving out what UDisks2 marks as system or to be ignored, any drive that
// holds the running system, and volumes mounted outside the removable-media
// folders. Mounts through UDisks2 when the card's files are needed; reads the
// raw volume through Block.OpenDevice (UDisks2 asks polkit, so neither root
// nor the disk group is needed); formats with Block.Format("vfat") after
// unmounting and checking that the medium is still the one listed, and makes
// sure the result is FAT32: UDisks2 before 2.10 ignores mkfs-args, and
// mkfs.fat picks FAT16 for cards below 512 MB. Then the FAT32 volume is made
// by mkfs.fat on an image file and its head written through OpenDevice.
// The device is opened once per card and kept open while the card is listed,
// so polkit asks once per card, not on every read.
// Calls that can wait for a person (authorisation) or take long (format)
// keep the window painted but take no input meanwhile.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <set>

#include "drives/drive_provider.hpp"
#include "drives/local_io.hpp"

namespace corax::cardmate {

class Udisks2DriveProvider final : public DriveProvider {
public:
    explicit Udisks2DriveProvider(QDBusConnection bus = QDBusConnection::systemBus());
    std::vector<Drive> drives() override;
    std::unique_ptr<RawVolume> openRaw(const Drive& drive, bool mayAsk) override;
    std::unique_ptr<CardFiles> files(const Drive& drive) override;
    FormatOutcome format(const Drive& drive, const std::string& label) override;
    std::optional<bool> knownNotReady(const Drive& drive) override;
    std::string problem() const override { return problem_.empty() ? authProblem_ : problem_; }
    std::string lastError() const override { return lastError_; }

    // How long a format may take before it counts as failed.
    static constexpr int kFormatTimeoutMs = 30 * 60 * 1000;

private:
    struct Block {
        QStringList mountPoints;
        bool readOnly = false;
        qulonglong size = 0;
        qulonglong offset = 0;  // of a partition on its medium
        std::string medium;     // what tells this medium from the next in the same place
    };
    struct Listing {
        bool answered = false;
        std::vector<Drive> drives;
        std::map<std::string, Block> blocks;
    };
    Listing list();
    std::unique_ptr<FdVolume> openDevice(const std::string& key, const QString& mode, int flags);
    bool isFat32(const std::string& key);
    FormatOutcome writeFat32(const std::string& key, const Block& block, const std::string& label);
    FormatOutcome failed(const QDBusMessage& reply);

    QDBusConnection bus_;
    std::map<std::string, Block> blocks_;  // by object path, from the last listing
    // The device opened once per card (one authorisation, not one a read),
    // kept while the card is listed; and the cards whose question the
    // person turned down, not asked again unless they ask for a read.
    std::map<std::string, std::unique_ptr<FdVolume>> opened_;
    std::set<std::string> declined_;
    std::string problem_;
    std::string authProblem_;
    std::string lastError_;
};

inline constexpr const char* kUdisksMissing =
    "UDisks2 is not running: removable drives cannot be listed. Start it (udisks2 service) or use --card-image FILE.";

}  // namespace corax::cardmate

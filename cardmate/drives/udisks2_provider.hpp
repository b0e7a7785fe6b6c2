// The UDisks2 back-end: removable drives through the UDisks2 service on the
// system bus (QtDBus). Lists the block devices that carry a FAT file system
// on a drive that is removable or takes removable media; mounts through
// UDisks2 when the card's files are needed; reads the raw volume through
// Block.OpenDevice (UDisks2 asks polkit, so neither root nor the disk group
// is needed); formats with Block.Format("vfat") after unmounting.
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
    std::string problem() const override { return problem_; }

    // How long a format may take before it counts as failed.
    static constexpr int kFormatTimeoutMs = 30 * 60 * 1000;

private:
    struct Block {
        QString device;
        QString label;
        QStringList mountPoints;
        bool readOnly = false;
        qulonglong size = 0;
    };

    QDBusConnection bus_;
    std::map<std::string, Block> blocks_;  // by object path, from the last listing
    // The device opened once per card (one authorisation, not one a read),
    // kept while the card is listed; and the cards whose question the
    // person turned down, not asked again unless they ask for a read.
    std::map<std::string, std::unique_ptr<FdVolume>> opened_;
    std::set<std::string> declined_;
    std::string problem_;
};

inline constexpr const char* kUdisksMissing =
    "UDisks2 is not running: removable drives cannot be listed. Start it (udisks2 service) or use --card-image FILE.";

}  // namespace corax::cardmate

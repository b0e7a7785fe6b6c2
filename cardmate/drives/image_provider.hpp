// The card-image back-end: one FAT32 image file shown as one drive
// (`cardmate --card-image FILE`). Reads go straight to the file; writes go
// through mtools (mmd, mcopy, mren), a file-system driver of its own, so no
// mount and no privileges are needed; formatting runs mkfs.fat -F 32.
#pragma once

#include <filesystem>

#include "drives/drive_provider.hpp"

namespace corax::cardmate {

class ImageDriveProvider final : public DriveProvider {
public:
    explicit ImageDriveProvider(std::filesystem::path image);
    std::vector<Drive> drives() override;
    std::unique_ptr<RawVolume> openRaw(const Drive& drive, bool mayAsk) override;
    std::unique_ptr<CardFiles> files(const Drive& drive) override;
    FormatOutcome format(const Drive& drive, const std::string& label) override;
    std::string lastError() const override { return lastError_; }

private:
    std::filesystem::path image_;
    std::string lastError_;
};

}  // namespace corax::cardmate

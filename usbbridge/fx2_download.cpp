/*
 * Puts HEX images into the controller with vendor control writes. The embedded loader program is
 * parsed once, on first use, and written into internal memory while the 8051 is held in reset. It
 * is then released so it runs and answers the 0xA3 writes for memory at 0x2000 and above. Only
 * after those does downloadImage hold the CPU again and write the internal segments with 0xA0,
 * over the loader.
 */
#include "fx2_download.hpp"

#include <array>
#include <stdexcept>

#include "loader_images.hpp"

namespace corax::usb {
namespace {

bool writeSegment(UsbDevice& device, std::uint8_t request, std::uint16_t index, const HexImage& image,
                  const HexSegment& segment)
{
    // Each segment goes out as one control transfer, with its start address in wValue and its
    // bytes taken straight from the image's memory.
    const auto result = device.controlWrite(kVendorOut, request, segment.address, index,
                                            {image.data(segment), segment.length}, kControlTimeout);
    return result.status == TransferStatus::Completed;
}

HexImage parseEmbedded(const char* text, const char* name)
{
    auto parsed = parseIntelHex(text);
    // Thrown only for the built-in loader text; a function-local static whose initialiser throws
    // is tried again on the next call.
    if (!parsed.image)
        throw std::logic_error(std::string("embedded loader ") + name + " is not valid: " + parsed.error.message);
    return std::move(*parsed.image);
}

// The loader itself: internal memory only, written while the 8051 is held,
// stopping at the first refused chunk.
bool downloadLoader(UsbDevice& device, const HexImage& loader)
{
    if (!resetCpu(device, true))
        return false;
    for (const auto& segment : loader.segments)
        if (!writeSegment(device, kRequestFirmwareLoad, 0, loader, segment))
            return false;
    return resetCpu(device, false);
}

}  // namespace

const HexImage& loaderImage(LoaderKind kind)
{
    static const HexImage fx2 = parseEmbedded(kFx2LoaderHex, "fx2");
    static const HexImage an21xx = parseEmbedded(kAn21xxLoaderHex, "an21xx");
    // Any kind other than Fx2 selects the an21xx loader.
    return kind == LoaderKind::Fx2 ? fx2 : an21xx;
}

bool resetCpu(UsbDevice& device, bool hold)
{
    // One byte written to CPUCS: 1 holds the CPU and 0 releases it.
    const std::array<std::uint8_t, 1> value{static_cast<std::uint8_t>(hold ? 1 : 0)};
    const auto result = device.controlWrite(kVendorOut, kRequestFirmwareLoad, kCpucsAddress, 0, value, kControlTimeout);
    return result.status == TransferStatus::Completed;
}

DownloadReport downloadImage(UsbDevice& device, const HexImage& image, LoaderKind loader)
{
    DownloadReport report;
    if (image.needsLoader()) {
        if (!downloadLoader(device, loaderImage(loader))) {
            report.loaderOk = false;
            // A loader that did not go in also marks the resets as failed, and nothing of the file
            // is sent.
            report.resetsOk = false;
            return report;
        }
        for (const auto& segment : image.segments)
            if (segment.address >= kExternalMemoryStart &&
                !writeSegment(device, kRequestLoaderWrite, kLoaderWriteIndex, image, segment))
                ++report.failedWrites;
    }
    // The hold result is kept and combined with the release below. The release is evaluated first,
    // so it is sent even when the hold was refused.
    report.resetsOk = resetCpu(device, true);
    for (const auto& segment : image.segments)
        if (segment.address < kExternalMemoryStart && !writeSegment(device, kRequestFirmwareLoad, 0, image, segment))
            ++report.failedWrites;
    report.resetsOk = resetCpu(device, false) && report.resetsOk;
    return report;
}

}  // namespace corax::usb

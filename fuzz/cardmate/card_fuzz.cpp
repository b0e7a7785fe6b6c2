// A card from the outside as cardmate reads it: the input is the start of a
// raw volume (sectors past its end fail to read). The card read, the search
// for a copied structure and the structure file's header must stay in bounds
// and end on any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "card/card_scan.hpp"
#include "card/structure.hpp"

namespace {

class InputVolume final : public corax::cardmate::RawVolume {
public:
    explicit InputVolume(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    long read(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (offset > bytes_.size())
            return -1;
        const std::size_t n = std::min(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return static_cast<long>(n);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    InputVolume volume(input);
    const auto scan = corax::cardmate::scanCard(&volume);
    for (const auto& folder : scan.folders)
        static_cast<void>(corax::cardmate::structureRowText(folder.name, folder.sector));
    if (const auto copied = corax::cardmate::locateStructure(volume, "TRUCK")) {
        corax::cardmate::StructureHeader header{};
        std::copy_n(copied->fileStart.begin(), std::min(copied->fileStart.size(), header.size()), header.begin());
        static_cast<void>(corax::cardmate::pointerRecord(copied->folderSector, copied->fileCluster, header));
    }
    const auto file = corax::cardmate::parseStructureFile(input);
    static_cast<void>(corax::cardmate::folderNameFor(file.name));
    return 0;
}

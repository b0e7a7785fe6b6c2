// Logger models as firmware file names and hardware types name them: the
// designator in a file name (K1, K2, K3, KA20/KA21/KA2, KA3, KA4) decides
// the model filter, the picture and the model code handed to the USB loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corax::devhub::reprogramming {

// Hardware type bytes with which a logger names its own model.
namespace hw {
inline constexpr std::uint8_t kCorax2 = 0x70;
inline constexpr std::uint8_t kCorax1 = 0x71;
inline constexpr std::uint8_t kArm2Rev0 = 0x80;
inline constexpr std::uint8_t kArm2Rev1 = 0x81;
inline constexpr std::uint8_t kArm3 = 0x82;
inline constexpr std::uint8_t kArm4 = 0x83;
}  // namespace hw

// Model codes: 1, 2, 128 (KA20), 129 (KA21), 130 (KA3/KA4 on the page),
// 131 (KA3/KA4 at Reprogram time).
namespace model {
inline constexpr std::uint8_t kFirstGeneration = 1;
inline constexpr std::uint8_t kSecondGeneration = 2;
inline constexpr std::uint8_t kArm2Rev0 = 128;
inline constexpr std::uint8_t kArm2Rev1 = 129;
inline constexpr std::uint8_t kArm34Page = 130;
inline constexpr std::uint8_t kArm34Run = 131;
}  // namespace model

// The model filters of the page, in the order their masks are tested.
enum class Filter { Arm34, Arm2, Corax2, Corax3, Corax1 };
inline constexpr Filter kFilters[] = {Filter::Arm34, Filter::Arm2, Filter::Corax2, Filter::Corax3, Filter::Corax1};

// File name prefixes a filter lists ("KA3", "KA4" for ARM 3/4; "KA2"; "K2"; "K3"; "K1").
std::vector<std::string_view> filterPrefixes(Filter filter);
// The radio button's object name and caption ("ARM3" "3/4", "FRMARM" "2", ...).
std::string_view filterObjectName(Filter filter);
std::string_view filterCaption(Filter filter);

// Model code for a name chosen on the page; nullopt leaves the code as it was.
std::optional<std::uint8_t> pageModelCode(std::string_view name);
// Model code for the run of a file of this name; nullopt leaves the page's code.
std::optional<std::uint8_t> runModelCode(std::string_view name);

// The picture (under Templates/) a chosen name loads, if any, and whether the
// picture box is shown for it.
struct PictureChoice {
    std::string file;  // empty: no picture loaded (the box keeps its picture)
    bool shown = false;
};
PictureChoice pictureForName(std::string_view name);

// "Corax ARM 2" for 0x80/0x81, "Corax ARM 3" for 0x82, "Corax ARM 4" for 0x83, else empty.
std::string_view modelNameOfHardware(std::uint8_t hardwareType);

// The confirmation question before a run: "Vantor will reprogram <model>
// with " + name + '"', or the bare name + '"' for names without a designator.
std::string confirmationText(std::string_view name);

}  // namespace corax::devhub::reprogramming

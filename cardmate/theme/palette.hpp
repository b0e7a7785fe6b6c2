// cardmate's flat look: the palette every secondary window shares and the
// brightness step the styles derive their shades with. No toolkit here.
#pragma once

#include <algorithm>

namespace corax::cardmate::theme {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Each channel plus `delta`, kept within 0 ... 255.
constexpr Rgb shift(Rgb colour, int delta)
{
    const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    return {clamp(colour.red + delta), clamp(colour.green + delta), clamp(colour.blue + delta)};
}

inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kReadOnly{247, 247, 247};
inline constexpr Rgb kSelected{0, 181, 173};
inline constexpr Rgb kSelectedText{255, 255, 255};
inline constexpr Rgb kPanelCaption{239, 239, 239};
inline constexpr Rgb kPanelCaptionText{0, 0, 0};
inline constexpr Rgb kPanelBorder{29, 52, 68};
inline constexpr Rgb kToolbarHot{227, 236, 242};
inline constexpr Rgb kToolbarQuickAccess{29, 52, 68};

}  // namespace corax::cardmate::theme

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

// The states a person must be able to tell apart. White shifted brighter
// stays white, so buttons sit a step below the background and hover, press
// and focus each get a colour of their own.
inline constexpr Rgb kButtonFace = shift(kBackground, -16);
inline constexpr Rgb kButtonHover = kToolbarHot;
inline constexpr Rgb kButtonPressed = shift(kBackground, -56);
inline constexpr Rgb kFocus = kSelected;
inline constexpr Rgb kDisabledFace{240, 240, 240};
inline constexpr Rgb kDisabledText{150, 150, 150};
inline constexpr Rgb kReadOnlyText{64, 64, 64};

}  // namespace corax::cardmate::theme

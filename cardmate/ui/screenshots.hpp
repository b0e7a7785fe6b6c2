// Pictures of cardmate's windows for the documentation
// (`cardmate --card-image FILE --screenshots DIR`, run by scripts/screenshots).
#pragma once

#include <QString>

namespace corax::cardmate {

class TFormSD;

// Renders the main window as it stands and the format window for its first
// drive to DIR/cardmate-main.png and DIR/cardmate-format.png.
bool saveScreenshots(TFormSD& window, const QString& dir);

}  // namespace corax::cardmate

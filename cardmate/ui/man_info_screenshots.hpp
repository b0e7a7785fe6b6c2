// Pictures of the logger information window for the documentation
// (`cardmate --info-screenshots DIR`, run by scripts/screenshots against a
// simulated logger).
#pragma once

#include <QString>

namespace corax::cardmate {

class TFormManInfo;

// Shows `form` (its reads go to the logger) and saves each page whose tab
// is visible as DIR/cardmate-info-<caption>.png ("manufacturing-info",
// "user-info", "gprs-settings", "wifi-settings"). False when a picture
// could not be written or no page was visible.
bool saveLoggerInfoScreenshots(TFormManInfo& form, const QString& dir);

}  // namespace corax::cardmate

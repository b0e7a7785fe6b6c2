// Pictures of the WiFi page and the network chooser for the documentation
// (run by cardmate --screenshots).
#pragma once

#include <QString>

class QWidget;

namespace corax::cardmate {

// DIR/cardmate-wifi.png: the page with two networks as a logger holds them
// (from memory; no logger is asked). DIR/cardmate-wifi-chooser.png: the
// chooser over a scan's networks.
bool saveWifiScreenshots(QWidget* owner, const QString& dir);

}  // namespace corax::cardmate

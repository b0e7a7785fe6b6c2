// How the "WiFi Settings" page of the logger information window plugs into
// it. The window owns the page (created with the window, destroyed with it)
// and tells it what concerns it; the page queues its "Update" through the
// window (TFormManInfo::queueWifiUpdate) so that it runs as "Update WiFi
// Info" from the command timer like every other write. The firmware version
// number (ManInfoModel::firmwareVersion) and the link port
// (ManInfoModel::linkPort) are the window's.
#pragma once

namespace corax::cardmate::loggerinfo {

class WifiPage {
public:
    virtual ~WifiPage() = default;
    // Once, when the page is plugged in: manufacturing mode shows the port
    // field.
    virtual void setManufacturingMode(bool /*on*/) {}
    // After each read of the manufacturing record: enabled exactly when the
    // logger has WiFi fitted (the tab is shown then, hidden otherwise).
    virtual void setPanelEnabled(bool /*enabled*/) {}
    // The page became the current page of the window (every time).
    virtual void pageShown() {}
    // "Update WiFi Info", run by the window's command timer.
    virtual void runUpdate() {}
};

}  // namespace corax::cardmate::loggerinfo

/*
 * Plugs the WiFi settings page into the logger information window. The returned factory builds a
 * WifiSettingsPage inside the window's container and wires its services to the window's model and
 * update queue. It hands back an adapter that forwards the window's loggerinfo::WifiPage calls to
 * that page.
 */
#include "ui/wifi_man_info.hpp"

#include <QVBoxLayout>

#include "ui/wifi_settings_page.hpp"

namespace corax::cardmate {

namespace {

class ManInfoWifiPage final : public loggerinfo::WifiPage {
public:
    explicit ManInfoWifiPage(WifiSettingsPage* page) : page_(page) {}
    void setManufacturingMode(bool on) override { page_->setManufacturingMode(on); }
    void setPanelEnabled(bool enabled) override { page_->setEnabled(enabled); }
    void pageShown() override { page_->pageShown(); }
    void runUpdate() override { page_->runUpdateWiFiInfo(); }

private:
    WifiSettingsPage* page_;  // owned by the window's container
};

}  // namespace

TFormManInfo::WifiPageFactory wifiPageFactory(wifi::WifiLink& link, wifi::PcNetworks& pc)
{
    // The link and pc objects are captured by reference, hence the lifetime rule in the header.
    // The window is captured too, so version, port and queueing read the model's current state at
    // each call.
    return [&link, &pc](TFormManInfo& window, QWidget* container) -> std::unique_ptr<loggerinfo::WifiPage> {
        auto* page =
            new WifiSettingsPage(WifiSettingsPage::Services{link, pc, window.model().messages(),
                                                            [&window] { return window.model().firmwareVersion(); },
                                                            [&window] { return window.model().linkPort(); },
                                                            [&window] { window.queueWifiUpdate(); }},
                                 container);
        // Zero margins let the page fill the container edge to edge.
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        return std::make_unique<ManInfoWifiPage>(page);
    };
}

WifiSettingsPage* wifiSettingsPage(TFormManInfo& window)
{
    // The page is found by type among the container's descendants, so the first WifiSettingsPage
    // found is returned. The result is null when the window has no WiFi container.
    return window.wifiContainer() != nullptr ? window.wifiContainer()->findChild<WifiSettingsPage*>() : nullptr;
}

}  // namespace corax::cardmate

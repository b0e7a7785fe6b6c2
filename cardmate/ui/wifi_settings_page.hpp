// The "WiFi Settings" page of the logger information window: the controls
// of the page, shown from and copied into the toolkit-free page
// (wifi/wifi_page.hpp) around each handler.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ui/wifi_chooser.hpp"
#include "wifi/wifi_page.hpp"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;

namespace corax::cardmate {

class WifiSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        wifi::WifiLink& link;
        wifi::PcNetworks& pc;
        ui::MessageBox& messages;
        std::function<int()> firmwareVersion;
        std::function<std::uint16_t()> linkPort;
        // Queues "Update WiFi Info" in the window's command queue; the queue
        // later calls runUpdateWiFiInfo().
        std::function<void()> queueUpdate;
    };
    WifiSettingsPage(Services services, QWidget* parent = nullptr);
    ~WifiSettingsPage() override;

    // The page is shown: the networks are read from the logger.
    void pageShown();
    // The queued "Update WiFi Info" command.
    void runUpdateWiFiInfo();
    // Manufacturing mode shows the port field and its label.
    void setManufacturingMode(bool on);

    wifi::WifiPage& logic() { return *page_; }
    // The chooser the page opens (tests and pictures put another one in).
    void setChooser(wifi::NetworkChooser* chooser) { chooser_ = chooser; }
    QMenu* addMenu() const { return addMenu_; }

private:
    void pull();
    void push();
    template <typename R>
    void run(R (wifi::WifiPage::*handler)())
    {
        runAction([this, handler] { (page_.get()->*handler)(); });
    }
    // Copies the controls in, runs `action` (its exceptions end in the
    // error report), shows the fields.
    void runAction(const std::function<void()>& action);
    void scanWait(int device, int devices);

    Services services_;
    QtNetworkChooser qtChooser_;
    wifi::NetworkChooser* chooser_;
    // Forwards to whichever chooser is set.
    struct ChooserSwitch final : wifi::NetworkChooser {
        WifiSettingsPage* page;
        std::optional<wifi::ChosenNetwork> chooseManual() override { return page->chooser_->chooseManual(); }
        std::optional<wifi::ChosenNetwork> chooseFromScan(const std::vector<wifi::ScanRow>& rows) override
        {
            return page->chooser_->chooseFromScan(rows);
        }
    } chooserSwitch_;
    std::unique_ptr<wifi::WifiPage> page_;

    QLineEdit* edtWiFiServerIP_;
    QLabel* lblPort_;
    QLineEdit* edtPort_;
    QListWidget* lbWifi_;
    QLineEdit* edtSSID_;
    QLineEdit* edtPSK_;
    QComboBox* cboSecurity_;
    QRadioButton* rbDHCP_;
    QRadioButton* rbNoDHCP_;
    QLabel* addressLabels_[4];
    QLineEdit* edtIP_;
    QLineEdit* edtMask_;
    QLineEdit* edtGetway_;
    QLineEdit* edtDNS_;
    QPushButton* btnAddWiFi_;
    QMenu* addMenu_;
    QPushButton* btnClonePC_;
    QGroupBox* proxyGroup_;
    QCheckBox* chkProxy_;
    QLineEdit* edtWiFiProxyIP_;
    QLineEdit* edtProxyPort_;
    QGroupBox* eapGroup_;
    QComboBox* cbo802XSecurity_;
    QLineEdit* edt802XUserName_;
    QLineEdit* edt802xPassword_;
    QLabel* status_;
};

}  // namespace corax::cardmate

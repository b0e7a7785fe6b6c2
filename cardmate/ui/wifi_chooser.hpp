// The network chooser "Wi-Fi networks" (TFormWiFi): a scan's networks in
// the grid GridWiFi, or SSID typed in by hand; PSK and security for either.
#pragma once

#include <QDialog>
#include <vector>

#include "wifi/wifi_page.hpp"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace corax::cardmate {

class TFormWiFi final : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Scan, Manual };
    TFormWiFi(Mode mode, const std::vector<wifi::ScanRow>& rows, QWidget* parent = nullptr);

    wifi::ChosenNetwork chosen() const;
    QTableWidget* grid() const { return grid_; }

private:
    void gridWiFiSelectCell(int row);

    Mode mode_;
    QTableWidget* grid_;
    QLineEdit* ssid_;
    QLineEdit* psk_;
    QComboBox* security_;
};

// The chooser as the page asks for it, over `parent`.
class QtNetworkChooser final : public wifi::NetworkChooser {
public:
    explicit QtNetworkChooser(QWidget* parent) : parent_(parent) {}
    std::optional<wifi::ChosenNetwork> chooseManual() override;
    std::optional<wifi::ChosenNetwork> chooseFromScan(const std::vector<wifi::ScanRow>& rows) override;

private:
    QWidget* parent_;
};

}  // namespace corax::cardmate

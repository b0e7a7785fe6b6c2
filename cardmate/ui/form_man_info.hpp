// The logger information window ("Logger Information"): a thin view over
// loggerinfo::ManInfoModel. Its controls are copied into the model's view
// before a queued command runs and shown from it afterwards; the two window
// timers drive loggerinfo::CommandQueue.
#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "loggerinfo/command_queue.hpp"
#include "loggerinfo/man_info_model.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace corax::cardmate {

// A QTimer as the command queue sees it.
class QtWindowTimer final : public loggerinfo::WindowTimer {
public:
    explicit QtWindowTimer(QTimer& timer) : timer_(timer) {}
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }
    void setInterval(std::chrono::milliseconds interval) override { timer_.setInterval(interval); }

private:
    QTimer& timer_;
};

class TFormManInfo final : public QDialog {
    Q_OBJECT

public:
    // Makes the "WiFi Settings" page inside `container` (its layout is the
    // page's to set); the window owns what it returns.
    using WifiPageFactory =
        std::function<std::unique_ptr<loggerinfo::WifiPage>(TFormManInfo& window, QWidget* container)>;

    struct Options {
        loggerinfo::ManInfoModel::Options model;
        WifiPageFactory wifiPage;
    };

    TFormManInfo(loggerinfo::ManInfoLink& link, ui::MessageBox& messages, Options options, QWidget* parent = nullptr);
    ~TFormManInfo() override;

    // Queues "Update WiFi Info" as the WiFi page's "Update" buttons do.
    void queueWifiUpdate();

    loggerinfo::ManInfoModel& model() { return model_; }
    QWidget* wifiContainer() const { return wifiContainer_; }
    QTabWidget* pages() const { return pages_; }
    QTimer& queueTimer() { return queueTimer_; }
    QTimer& commandTimer() { return commandTimer_; }
    QMenu* presetsMenu() const { return presets_; }

    // Copies the controls into the model's view, and shows the view.
    void pull();
    void push();

    // The presets menu as "Load from presets" opens it, without opening it.
    void rebuildPresetsMenu();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void runCommand(const std::string& command);
    void loadPreset(const QString& section);

    loggerinfo::ManInfoModel model_;
    ui::MessageBox& messages_;
    QTimer queueTimer_;
    QTimer commandTimer_;
    QtWindowTimer queueWindowTimer_{queueTimer_};
    QtWindowTimer commandWindowTimer_{commandTimer_};
    std::unique_ptr<loggerinfo::CommandQueue> queue_;
    std::unique_ptr<loggerinfo::WifiPage> wifiPage_;
    bool shown_ = false;

    QTabWidget* pages_ = nullptr;
    QWidget* manInfoPage_ = nullptr;
    QWidget* userInfoPage_ = nullptr;
    QWidget* gprsPage_ = nullptr;
    QWidget* wifiTab_ = nullptr;
    QWidget* wifiContainer_ = nullptr;
    QWidget* accelerometerPage_ = nullptr;

    QLineEdit* hardwareVersion_ = nullptr;
    QLineEdit* day_ = nullptr;
    QLineEdit* month_ = nullptr;
    QLineEdit* year_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QLabel* serialLabel_ = nullptr;
    QCheckBox* bluetooth_ = nullptr;
    QCheckBox* gprs_ = nullptr;
    QCheckBox* gps_ = nullptr;
    QCheckBox* wifi_ = nullptr;
    QCheckBox* flexRay_ = nullptr;
    QCheckBox* lan_ = nullptr;
    QCheckBox* accelerometer_ = nullptr;
    QLineEdit* processor_ = nullptr;
    QRadioButton* gprsDevice_ = nullptr;
    QRadioButton* bluetoothDevice_ = nullptr;
    QRadioButton* wifiDevice_ = nullptr;
    QRadioButton* wifiGprsDevice_ = nullptr;
    QPushButton* manUpdate_ = nullptr;
    QLabel* manLocked_ = nullptr;

    QLineEdit* userName_ = nullptr;
    QCheckBox* remoteFormat_ = nullptr;
    QComboBox* maxLogTime_ = nullptr;
    QComboBox* maxFileSize_ = nullptr;
    QCheckBox* deleteOldest_ = nullptr;
    QPushButton* userUpdate_ = nullptr;

    QLineEdit* apn_ = nullptr;
    QLineEdit* gprsUser_ = nullptr;
    QLineEdit* gprsPassword_ = nullptr;
    QComboBox* location_ = nullptr;
    QLineEdit* serverIp_ = nullptr;
    QPushButton* gprsUpdate_ = nullptr;
    QPushButton* loadPresets_ = nullptr;
    QMenu* presets_ = nullptr;
};

}  // namespace corax::cardmate

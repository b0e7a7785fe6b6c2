// cardmate's main window, TFormSD ("Vantor Remote 1.3"): the toolbar, the
// "SD Card Drives" tree (SDTree) and the "Configuration Structures" list
// (TreeList1). The card work is SdController's; this class forwards events
// to it and shows its model.
//
// For the logger actions (their own folder):
//   - setLoggerActions(): the four logger buttons call it (disabled before);
//   - messageBox(): the window's questions and notices, for their messages;
//   - setFormattingPanelVisible(): the "Formatting SD Card. Please Wait..."
//     panel over the structure list, shown at once (repainted).
// Control names (objectName) are those of the original form: btnUpload,
// btnFormat, AdvToolBarButton1 (Refresh), AdvToolBarButton2 (Reflash Corax),
// AdvToolBarButton3 (Set Corax Time), AdvToolBarButton4 (Settings),
// btnFormatLogger, SDTree, TreeList1, TimerDriveCombo, pnlFormatLogger.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "card/sd_controller.hpp"
#include "drives/drive_provider.hpp"
#include "ui/logger_actions.hpp"
#include "ui/message_box.hpp"

class QLabel;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace corax::cardmate {

inline constexpr const char* kMainCaption = "Vantor Remote 1.3";

class TFormSD : public QMainWindow {
    Q_OBJECT

public:
    struct Options {
        // Null: a Qt message box over this window.
        ui::MessageBox* messages = nullptr;
        // Unset: a file-open window / our format window.
        std::function<std::optional<std::filesystem::path>()> chooseStructureFile;
        std::function<std::optional<std::string>(const Drive&)> askFormatLabel;
        // Called once when the window is first shown (opens the device).
        std::function<void()> firstShow;
    };

    TFormSD(DriveProvider& drives, Options options, QWidget* parent = nullptr);
    ~TFormSD() override;

    void setLoggerActions(std::unique_ptr<LoggerActions> actions);
    ui::MessageBox& messageBox();
    void setFormattingPanelVisible(bool visible);
    // The panel's progress line: what the logger reported done of its total.
    void setFormattingProgress(std::uint32_t done, std::uint32_t total);
    SdController& controller() { return *controller_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class WindowMessages;
    void formActivate();
    void syncView();
    template <typename F>
    void handle(F&& f);

    DriveProvider& drives_;
    std::unique_ptr<ui::MessageBox> ownMessages_;
    std::unique_ptr<WindowMessages> messages_;
    std::unique_ptr<SdController> controller_;
    std::unique_ptr<LoggerActions> loggerActions_;
    std::function<void()> firstShow_;
    bool shown_ = false;
    bool problemShown_ = false;

    QToolButton* btnUpload_ = nullptr;
    QToolButton* btnFormat_ = nullptr;
    QToolButton* loggerButtons_[4] = {};
    QTreeWidget* sdTree_ = nullptr;
    QTreeWidget* treeList_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* noDrives_ = nullptr;  // said in the drive list while it is empty
    QLabel* formattingPanel_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace corax::cardmate

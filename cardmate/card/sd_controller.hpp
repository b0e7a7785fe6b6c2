// The main window's card work without a toolkit: the drive tree, the
// structure list, the card buttons' state and every handler that touches a
// card. The window forwards its events here and shows the model; tests drive
// it headless with a drive provider over card images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card/card_scan.hpp"
#include "drives/drive_provider.hpp"
#include "ui/message_box.hpp"

namespace corax::cardmate {

// Images of the two lists.
inline constexpr int kDriveImage = 0;
inline constexpr int kStructureImage = 4;
inline constexpr int kActiveStructureImage = 5;

inline constexpr int kDriveTimerMs = 3000;

namespace text {
inline constexpr const char* kErrorReading = "Error reading SD Card!";
inline constexpr const char* kCorrupted = "SD Card is Corrupted!";
inline constexpr const char* kNoCard = "No SD Card detected in the selected drive!";
inline constexpr const char* kSelectValidDrive = "Please Select Valid Drive!";
inline constexpr const char* kAlreadyExists = "This Configuration already exists. A new folder will be created.";
inline constexpr const char* kFormatQuestion =
    "Are you sure you want to delete the selected SD Card?\n\r\n\rWARNING : All data on the selected drive will be "
    "erased!\n\r\n\rOstrel Technology will not be responsible for any data loss!";
inline constexpr const char* kNoFormat = "No Format";
inline constexpr const char* kFormatCancelled = "User canceled formatting the drive";
inline constexpr const char* kFormatError = "Error formatting the drive";
inline constexpr const char* kFormatException = "Error Formatting Drive!";
inline constexpr const char* kCardChanged =
    "The card in the drive is not the one listed any more; nothing was formatted. Check which card is in the reader, "
    "then try again.";
inline constexpr const char* kNotACard =
    "The selected drive is not a removable card (a system device or a fixed disk); it was not formatted.";
inline constexpr const char* kNoDrives =
    "No SD card found. Put a card into the card reader: it shows here within a few seconds (or press Refresh).";
inline constexpr const char* kStructureNotRead = "The structure file could not be read: ";
inline constexpr const char* kCardNotWritable =
    "The SD Card could not be opened for writing. Please check that it is still in the reader.";
inline constexpr const char* kCopyFailed =
    "The structure could not be copied to the SD Card. The card may be write-protected or full.";
inline constexpr const char* kPointerNotWritten =
    "The structure was copied, but Corax.cfg could not be written, so the logger will not use it. The card may be "
    "write-protected or full.";
}  // namespace text

// The format question: the fixed warning, then which drive it is about.
std::string formatQuestion(const Drive& drive);

// What the controller needs from its window.
struct SdHooks {
    // The structure file to copy (a file-open window for "*.ovs"); nullopt: cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseStructureFile;
    // The new volume label (our format window); nullopt: cancelled.
    std::function<std::optional<std::string>(const Drive&)> askFormatLabel;
    std::function<void(bool on)> busyCursor;
    std::function<void(bool running)> driveTimer;
};

struct StructureRow {
    std::string text;  // folder name ";" sector in hexadecimal
    int image = kStructureImage;
};

class SdController {
public:
    SdController(DriveProvider& drives, ui::MessageBox& messages, SdHooks hooks, std::string caption);

    // Window events.
    void formActivate();
    void timerTick();
    void treeMouseDown(int node);  // the node pressed (-1: none)
    void treeArrowKey(int node);   // the node the arrow key moved to
    void refreshClicked();
    void uploadClicked();
    void formatClicked();

    // The model the window shows.
    const std::vector<Drive>& nodes() const { return nodes_; }
    int selected() const { return selected_; }
    const std::vector<StructureRow>& rows() const { return rows_; }
    // "Set Configuration To SD" needs a readable FAT32 card; "Format SD Card"
    // also takes a card that holds anything else or nothing (that card most
    // needs it).
    bool cardButtonsEnabled() const { return cardButtons_; }
    bool formatEnabled() const { return formatEnabled_; }
    bool busy() const { return busy_; }
    bool timerRunning() const { return timerRunning_; }

    bool readSelectedCard(bool showMessages);

private:
    void refreshDriveTree();
    void addNewRemovableDrives();
    void selectFirstDrive();
    void rebuildTree();
    void recordMediaTable();
    bool notReady(const Drive& drive);
    std::optional<Drive> liveDrive(int node) const;
    // False when the pointer file could not be written.
    bool writeActivePointer(const Drive& drive, CardFiles& files, const std::string& folder);
    void startTimer(bool running);
    void setCardButtons(bool readOk);
    ui::MessageButton say(const char* text, ui::MessageIcon icon,
                          std::uint32_t buttons = static_cast<std::uint32_t>(ui::MessageButton::Ok),
                          ui::MessageButton defaultButton = ui::MessageButton::Ok);

    DriveProvider& drives_;
    ui::MessageBox& messages_;
    SdHooks hooks_;
    std::string caption_;

    std::vector<Drive> nodes_;
    int selected_ = -1;
    std::vector<StructureRow> rows_;
    bool cardButtons_ = false;
    bool formatEnabled_ = false;
    CardStatus lastStatus_ = CardStatus::NoMedium;  // of the last card read
    bool busy_ = false;
    bool timerRunning_ = false;
    std::string current_;  // key of the drive last read ("" before any)
    std::vector<Drive> working_;
    std::vector<Drive> rebuild_;
    std::map<std::string, bool> mediaTable_;  // drive key -> not ready
};

}  // namespace corax::cardmate

// The firmware page as plain data: what the window draws (filters, file
// combo, picture, version texts, button states) and the commands its clicks
// forward. No toolkit here: a window reads state() after every change
// notification and calls the commands.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/message_box.hpp"
#include "reprogramming/firmware_file.hpp"
#include "reprogramming/firmware_link.hpp"
#include "reprogramming/models.hpp"

namespace corax::devhub::reprogramming {

struct FilterState {
    Filter filter;
    bool enabled = true;
    bool checked = false;
};

struct FirmwarePageState {
    // In kFilters order: ARM3, FRMARM, FRM2, FRM3, FRM1.
    std::array<FilterState, 5> filters{
        {{Filter::Arm34}, {Filter::Arm2}, {Filter::Corax2}, {Filter::Corax3}, {Filter::Corax1}}};
    // The mask the list uses; nullopt: every .frm file (the initial mask).
    std::optional<Filter> listFilter;
    std::string comboText;               // the selected file name (ComboBox1)
    std::vector<std::string> comboList;  // the names offered
    std::string releaseNotes;            // the combo's hint: the notes of the selected file
    std::filesystem::path picture;       // HwVersionImage's file; empty: none loaded
    bool pictureShown = false;
    std::uint8_t modelCode = 0;
    std::uint8_t sectionFlags = 0;  // 0: no valid file
    std::uint8_t hardwareType = 0;  // of the connected logger, as page entry found it
    std::string currentVersion;     // cur_firmware_vrsion
    std::string selectedVersion;    // selected_firmware_fersion
    std::string firmwareDate;       // firmware_date
    std::string developer;          // engeneer
    bool reprogramEnabled = false;  // ReprogButton
    bool browseEnabled = false;     // AdvGlowButtonBrowse
    // Why the selected file cannot be used, or why Reprogram is not
    // available (no file, no logger, wrong model, a USB link without its
    // pipes); empty when Reprogram may be pressed.
    std::string hint;

    const FilterState& filter(Filter f) const;
    FilterState& filter(Filter f);
};

class FirmwarePage {
public:
    // `programFolder`: the host program's folder; firmware files live in
    // programFolder/Firmware, pictures in programFolder/Templates.
    FirmwarePage(FirmwareLink& link, std::filesystem::path programFolder);

    const FirmwarePageState& state() const { return state_; }
    // Called after every command that changed the state.
    void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

    std::filesystem::path firmwareFolder() const
    {
        return firmwareFolder_.empty() ? programFolder_ / "Firmware" : firmwareFolder_;
    }
    // Another folder of firmware files instead of programFolder/Firmware.
    void setFirmwareFolder(std::filesystem::path folder) { firmwareFolder_ = std::move(folder); }
    std::filesystem::path templatesFolder() const
    {
        return templatesFolder_.empty() ? programFolder_ / "Templates" : templatesFolder_;
    }
    // Another folder of model pictures (an installed program's share folder).
    void setTemplatesFolder(std::filesystem::path folder) { templatesFolder_ = std::move(folder); }

    // ---- Commands ----
    // Page entry: hardware type by link, filters, newest file, button rule,
    // connected firmware version.
    void enter();
    // After the window has been shown on this page: the connected firmware
    // version is read once more (not on a USB link without its two pipes).
    void shown();
    // A click on a model filter: it alone is checked, the list re-read and the newest chosen.
    void chooseFilter(Filter filter);
    // A file chosen in the combo (the change handler).
    void chooseFile(const std::string& name);
    // "Browse firmware" with the file the person picked.
    void browse(const std::filesystem::path& source);
    // The release-notes window for the selected file; nullopt when its notes are empty.
    std::optional<ui::Message> releaseNotesMessage() const;
    // A run may change the model code (at Reprogram time).
    void setModelCode(std::uint8_t code);

private:
    void applyFilter();
    void chooseNewest();
    void readSelected();
    void clearFileTexts();
    void loadPicture(const std::string& file);
    void updateHint();
    bool linkReady() const;
    void changed();

    FirmwareLink& link_;
    std::filesystem::path programFolder_;
    std::filesystem::path firmwareFolder_;
    std::filesystem::path templatesFolder_;
    FirmwarePageState state_;
    std::function<void()> onChanged_;
    bool entered_ = false;    // page entry ran: the link's answers are known
    std::int32_t pipes_ = 0;  // GetPipes at page entry (USB)
};

}  // namespace corax::devhub::reprogramming

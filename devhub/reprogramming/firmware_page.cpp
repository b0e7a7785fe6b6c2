/*
 * Keeps the firmware page's state in step with the connected logger and the firmware folder.
 * enter() learns the hardware type, sets the model filters and picture from it and calls
 * applyFilter, which lists the folder under the checked filter; chooseNewest proposes the newest
 * valid file, and chooseFile reads it into the version texts and button state. updateHint puts the
 * first reason Reprogram cannot be pressed into one text. entered_ and pipes_ carry what page
 * entry learned into later file choices. Commands that change the state end with changed(), which
 * runs the window's callback.
 */
#include "reprogramming/firmware_page.hpp"

#include <algorithm>
#include <iterator>

#include "reprogramming/firmware_folder.hpp"

namespace corax::devhub::reprogramming {

namespace {
// The GetPipes count a USB link needs: linkReady is true on USB only at exactly this value.
constexpr std::int32_t kBothPipes = 2;
// A GetPipes answer that updateHint treats like 0, as no logger answering on USB.
constexpr std::int32_t kNoEndpoints = 255;

// Why a file cannot be used; empty when it can.
std::string fileProblem(const std::string& name, const FirmwareInfo& info)
{
    // The checks run in a fixed order and the first failure decides the text, so a file that
    // cannot be opened is never reported for its flags or version.
    if (!info.opened) {
        return name + " cannot be read.";
    }
    // Flags are tested before valid(), so a file with unaccepted flags is named for its flags even
    // when its version field would also fail.
    if (!acceptedSectionFlags(info.sectionFlags)) {
        return name + " cannot be used: its section flags are " + std::to_string(info.sectionFlags) +
               " (1, 2, 3, 6 or 7 expected); the file is damaged or not a Corax firmware file.";
    }
    if (!info.valid()) {
        return name +
               " cannot be used: its information block holds no valid version (it starts with D, C or L); the file is "
               "damaged or not a Corax firmware file.";
    }
    return {};
}

// With no model name for the type, the text gives the type in decimal: 0x70 gives "a logger of
// hardware type 112".
std::string modelOf(std::uint8_t type)
{
    const auto name = modelNameOfHardware(type);
    return name.empty() ? "a logger of hardware type " + std::to_string(type) : std::string(name);
}

}  // namespace

// Dereferences the search result without a check; this relies on filters holding an entry for each
// of the five Filter values, as its initializer gives.
const FilterState& FirmwarePageState::filter(Filter f) const
{
    return *std::find_if(filters.begin(), filters.end(), [f](const FilterState& s) { return s.filter == f; });
}

FilterState& FirmwarePageState::filter(Filter f)
{
    return *std::find_if(filters.begin(), filters.end(), [f](const FilterState& s) { return s.filter == f; });
}

FirmwarePage::FirmwarePage(FirmwareLink& link, std::filesystem::path programFolder)
    : link_(link), programFolder_(std::move(programFolder))
{
}

// Does nothing when the window has set no callback.
void FirmwarePage::changed()
{
    if (onChanged_) {
        onChanged_();
    }
}

// The picture path changes only when the file exists as a regular file under templatesFolder().
// The error_code form turns a failing check into false instead of an exception. An empty name is
// skipped because the path would then name the folder itself.
void FirmwarePage::loadPicture(const std::string& file)
{
    // A picture that cannot be found leaves the box as it was.
    std::error_code error;
    const auto path = templatesFolder() / file;
    if (!file.empty() && std::filesystem::is_regular_file(path, error)) {
        state_.picture = path;
    }
}

void FirmwarePage::clearFileTexts()
{
    state_.selectedVersion.clear();
    state_.firmwareDate.clear();
    state_.developer.clear();
}

void FirmwarePage::readSelected()
{
    // sectionFlags is copied even when the file could not be opened, so a file that cannot be read
    // leaves whatever flags readFirmwareFile reported.
    const FirmwareInfo info = readFirmwareFile(firmwareFolder() / state_.comboText);
    state_.sectionFlags = info.sectionFlags;
    // On a file that cannot be read the release notes are not touched; chooseFile has already
    // cleared them.
    if (!info.opened) {
        clearFileTexts();
        state_.reprogramEnabled = false;
        return;
    }
    state_.selectedVersion = info.versionField();
    state_.firmwareDate = info.date;
    state_.developer = info.developer;
    // The button follows file validity only; chooseFile narrows it afterwards by the link.
    state_.reprogramEnabled = info.valid();
    state_.releaseNotes = releaseNotes(firmwareFolder(), state_.comboText);
}

void FirmwarePage::chooseFile(const std::string& name)
{
    // The flags, the picture's visibility and the release notes are reset before the new file is
    // read, so nothing from the previous file survives a choice that fails.
    state_.comboText = name;
    state_.sectionFlags = 0;
    state_.pictureShown = false;
    state_.releaseNotes.clear();
    const PictureChoice picture = pictureForName(name);
    // An empty picture file leaves the previous picture in place; only the visibility comes from
    // the name.
    loadPicture(picture.file);
    state_.pictureShown = picture.shown;
    // A name with a designator sets the code, e.g. "KA21..." gives 129; a name without one keeps
    // the current code.
    if (const auto code = pageModelCode(name)) {
        state_.modelCode = *code;
    }
    if (!name.empty()) {
        readSelected();
    } else {
        clearFileTexts();
        state_.reprogramEnabled = false;
    }
    // A bare controller (no pipe at all) cannot take a run.
    if (link_.kind() == LinkKind::Usb) {
        // pipes_ is re-read on every choice, so a count of 0 switches the button off even before
        // page entry has finished.
        pipes_ = link_.usbPipes();
        if (pipes_ == 0) {
            state_.reprogramEnabled = false;
        }
    }
    // The button rule of page entry holds for every file chosen later.
    if (entered_ && !linkReady()) {
        state_.reprogramEnabled = false;
    }
    updateHint();
    changed();
}

void FirmwarePage::chooseNewest()
{
    // With no listFilter set, every .frm file of the folder is listed.
    const auto names =
        state_.listFilter ? listFirmware(firmwareFolder(), *state_.listFilter) : listFirmware(firmwareFolder());
    state_.comboList = names;
    // An invalid file is listed (choosing it says why it cannot be used) but
    // never proposed over a valid one.
    std::vector<std::string> valid;
    // Each listed file is opened here to test it; only valid names go to newestByStamp, so
    // comboText gets whatever it returns for them, and it is given an empty list when no file is
    // valid.
    std::copy_if(names.begin(), names.end(), std::back_inserter(valid),
                 [this](const std::string& name) { return readFirmwareFile(firmwareFolder() / name).valid(); });
    state_.comboText = newestByStamp(firmwareFolder(), valid);
}

// The branches are tried in order and the first match fills the hint. File problems are reported
// even before page entry; the link texts only after it. Nothing is set for a USB link with two
// pipes or a link whose type is at least 0x81, so the hint stays empty there. Traced: a LiveSpool
// logger of type 0x80 reaches the last branch and gets "...the connected logger is Corax ARM 2."
void FirmwarePage::updateHint()
{
    std::string& hint = state_.hint;
    hint.clear();
    const LinkKind kind = link_.kind();
    // Both empty: the filter listed nothing at all, as opposed to listing files of which none was
    // proposed.
    if (state_.comboList.empty() && state_.comboText.empty()) {
        hint = "No firmware files for this logger in " + firmwareFolder().string() +
               ". Firmware files (.frm) go into that folder; \"Browse firmware\" copies one there.";
    } else if (state_.comboText.empty()) {
        hint = "None of the listed firmware files can be used (choose one to see why).";
    } else if (const auto problem =
                   fileProblem(state_.comboText, readFirmwareFile(firmwareFolder() / state_.comboText));
               !problem.empty()) {
        hint = problem;
    } else if (!entered_) {
        // The file is usable but the link's answers are not known yet, so the hint stays empty.
        return;
    } else if (kind == LinkKind::Usb && (pipes_ == 0 || pipes_ == kNoEndpoints)) {
        hint = "No logger answers on USB: plug the logger in (and check its USB access).";
    } else if (kind == LinkKind::Usb && pipes_ != kBothPipes) {
        hint = "The logger's USB controller does not run its communication program (" + std::to_string(pipes_) +
               " pipes, 2 needed): unplug the logger and plug it in again.";
    } else if (kind != LinkKind::Usb && state_.hardwareType == 0) {
        hint = "No logger answers on this link.";
    } else if (kind != LinkKind::Usb && state_.hardwareType < hw::kArm2Rev1) {
        hint = "Over this link only Corax ARM 3 and ARM 4 loggers can be reprogrammed; the connected logger is " +
               modelOf(state_.hardwareType) + ".";
    }
}

void FirmwarePage::shown()
{
    // On USB the version is only read when the controller runs its communication program; a failed
    // read leaves the old text and sends no notification.
    if (link_.kind() == LinkKind::Usb && link_.usbPipes() != kBothPipes) {
        return;
    }
    if (const auto version = link_.readFirmwareVersion()) {
        state_.currentVersion = *version;
        changed();
    }
}

void FirmwarePage::applyFilter()
{
    // The first checked filter in kFilters order becomes the list mask; with none checked
    // listFilter keeps its value, which starts as nullopt (every .frm file).
    for (const Filter f : kFilters) {
        if (state_.filter(f).checked) {
            state_.listFilter = f;
            break;
        }
    }
    chooseNewest();
    // Runs the full choice for the proposed name, so the texts, picture, button and hint follow
    // it, also when it is empty.
    chooseFile(state_.comboText);
}

void FirmwarePage::chooseFilter(Filter filter)
{
    // Every other filter is unchecked; the enabled flags are not consulted here.
    for (auto& f : state_.filters) {
        f.checked = f.filter == filter;
    }
    applyFilter();
}

bool FirmwarePage::linkReady() const
{
    // USB needs exactly two pipes; other links need a hardware type of at least 0x81, so 0x80
    // fails and 0x82 passes.
    return link_.kind() == LinkKind::Usb ? pipes_ == kBothPipes : state_.hardwareType >= hw::kArm2Rev1;
}

void FirmwarePage::enter()
{
    // Cleared for the whole of page entry so that chooseFile and updateHint, run from applyFilter,
    // do not use link answers from a previous entry.
    entered_ = false;
    state_.comboText.clear();
    state_.currentVersion.clear();
    const LinkKind kind = link_.kind();
    // Non-USB links have no pipe count and store 0.
    const std::int32_t pipes = kind == LinkKind::Usb ? link_.usbPipes() : 0;
    pipes_ = pipes;
    // A USB controller without its communication program: every filter is enabled and ARM 2
    // checked; the type handling below may still change these flags.
    if (kind == LinkKind::Usb && pipes != kBothPipes) {
        // A controller without its communication program: any model may be chosen.
        for (auto& f : state_.filters) {
            f.enabled = true;
        }
        state_.filter(Filter::Arm2).checked = true;
    }
    // Only LiveSpool asks the logger itself; USB and Other links both take the USB bridge's
    // hardware byte.
    state_.hardwareType = kind == LinkKind::LiveSpool ? link_.requestHardwareType() : link_.usbHardwareType();
    const std::uint8_t type = state_.hardwareType;
    auto set = [this](Filter f, bool enabled, bool checked) {
        state_.filter(f).enabled = enabled;
        state_.filter(f).checked = checked;
    };
    // The ARM 2 types check only the ARM 2 filter and set no model code here; the code then comes
    // from the chosen file name in chooseFile.
    if (type == hw::kArm2Rev0 || type == hw::kArm2Rev1) {
        set(Filter::Arm2, true, true);
        for (const Filter f : {Filter::Arm34, Filter::Corax2, Filter::Corax3, Filter::Corax1}) {
            state_.filter(f).enabled = false;
        }
        loadPicture("CoraxARM.jpg");
    } else if (type == hw::kArm3 || type == hw::kArm4) {
        // An ARM 3 logger gives 130 and an ARM 4 logger 131.
        state_.modelCode = type == hw::kArm3 ? model::kArm34Page : model::kArm34Run;
        loadPicture(type == hw::kArm3 ? "Corax3.jpg" : "Corax4.jpg");
        set(Filter::Arm2, false, false);
        set(Filter::Arm34, true, true);
        for (const Filter f : {Filter::Corax2, Filter::Corax3, Filter::Corax1}) {
            state_.filter(f).enabled = false;
        }
    } else {
        set(Filter::Arm34, false, false);
        set(Filter::Arm2, false, false);
        // Here the Corax filters' checked flags are not cleared, so for a type other than 0x70 or
        // 0x71 the list uses whichever filter is still checked first, or the previous mask.
        for (const Filter f : {Filter::Corax2, Filter::Corax3, Filter::Corax1}) {
            state_.filter(f).enabled = true;
        }
        if (type == hw::kCorax2) {
            state_.filter(Filter::Corax2).checked = true;
        } else if (type == hw::kCorax1) {
            state_.filter(Filter::Corax1).checked = true;
        }
    }
    applyFilter();
    state_.browseEnabled = true;
    state_.pictureShown = true;

    // The button: a valid file chosen, and a link that can take the run.
    entered_ = true;
    // chooseFile re-read pipes_ during applyFilter; restoring the value read at entry keeps it the
    // GetPipes count of page entry.
    pipes_ = pipes;
    // At this point reprogramEnabled holds what chooseFile decided for the file (valid, and no
    // zero pipe count); the link rule is added on top.
    const bool fileChosen = !state_.comboText.empty() && state_.reprogramEnabled;
    state_.reprogramEnabled = fileChosen && linkReady();

    // A failed read leaves currentVersion empty, as it was cleared at the start of entry.
    if (const auto version = link_.readFirmwareVersion()) {
        state_.currentVersion = *version;
    }
    updateHint();
    changed();
}

void FirmwarePage::browse(const std::filesystem::path& source)
{
    const BrowseResult result = copyIntoFolder(source, firmwareFolder());
    // On failure the combo shows the bare name (or nothing) without listing it, the button is off
    // and the hint is set directly, since updateHint would not describe a failed copy.
    if (!result.copied) {
        state_.comboText = result.name;
        state_.reprogramEnabled = false;
        state_.hint = result.name.empty()
                          ? std::string("No file was chosen.")
                          : result.name + " could not be copied into " + firmwareFolder().string() + ".";
        changed();
        return;
    }
    // The copy overwrites a file of the same name, so a name already listed is not added twice.
    if (std::find(state_.comboList.begin(), state_.comboList.end(), result.name) == state_.comboList.end()) {
        state_.comboList.push_back(result.name);
    }
    // chooseFile reads the copied file and recomputes the button and the hint.
    chooseFile(result.name);
}

std::optional<ui::Message> FirmwarePage::releaseNotesMessage() const
{
    // Empty notes cover both a file without a notes file and one whose notes could not be read.
    if (state_.releaseNotes.empty()) {
        return std::nullopt;
    }
    return ui::Message{"Firmware Release Notes", state_.releaseNotes, ui::MessageIcon::None,
                       static_cast<std::uint32_t>(ui::MessageButton::Ok), ui::MessageButton::Ok};
}

void FirmwarePage::setModelCode(std::uint8_t code)
{
    // Notifies the window so it shows the code the run chose.
    state_.modelCode = code;
    changed();
}

}  // namespace corax::devhub::reprogramming

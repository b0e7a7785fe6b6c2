/*
 * Runs the card form, mirroring the provider's drives as tree nodes keyed by Drive::key and
 * listing the selected card's structure folders as rows. The periodic timer re-checks only the
 * drive last read (current_), comparing its readiness with mediaTable_ and the drive count with
 * the rebuild_ snapshot, and rebuilds the tree when either changed. Handlers that open dialogs
 * raise busy_ through Flag so a tick cannot rebuild under them. Upload copies a structure file
 * into a new folder and then rewrites the pointer file from what the raw volume shows. Format
 * pauses the timer for its whole run.
 */
#include "card/sd_controller.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "card/structure.hpp"
#include "fat32/volume.hpp"

namespace corax::cardmate {

using ui::MessageButton;
using ui::MessageIcon;

namespace {

bool blank(const std::string& s)
{
    // An empty string also counts as blank, as does one made only of spaces or control characters.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// Sets a flag for the duration of a scope and restores what was there.
class Flag {
public:
    // Restores the previous value rather than false. A nested Flag, such as refreshDriveTree's
    // inside refreshClicked, therefore leaves busy_ raised for the outer handler.
    explicit Flag(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Flag() { flag_ = old_; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& flag_;
    bool old_;
};

class BusyCursor {
public:
    // Holds a reference to the hook, so the hook must outlive the cursor. An empty hook does
    // nothing.
    explicit BusyCursor(const std::function<void(bool)>& cursor) : cursor_(cursor)
    {
        if (cursor_)
            cursor_(true);
    }
    ~BusyCursor()
    {
        if (cursor_)
            cursor_(false);
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    const std::function<void(bool)>& cursor_;
};

}  // namespace

std::string formatQuestion(const Drive& drive)
{
    std::string details = drive.description();
    // The question's own line breaks are line feed, carriage return.
    for (std::size_t at = details.find('\n'); at != std::string::npos; at = details.find('\n', at + 2))
        details.insert(at + 1, "\r");
    return std::string(text::kFormatQuestion) + "\n\r\n\r" + details;
}

SdController::SdController(DriveProvider& drives, ui::MessageBox& messages, SdHooks hooks, std::string caption)
    : drives_(drives), messages_(messages), hooks_(std::move(hooks)), caption_(std::move(caption))
{
}

MessageButton SdController::say(const char* text, MessageIcon icon, std::uint32_t buttons, MessageButton defaultButton)
{
    return messages_.show({caption_, text, icon, buttons, defaultButton});
}

void SdController::setCardButtons(bool readOk)
{
    cardButtons_ = readOk;
    // A card is there, whatever it holds.
    formatEnabled_ = readOk || lastStatus_ != CardStatus::NoMedium;
}

void SdController::startTimer(bool running)
{
    timerRunning_ = running;
    if (hooks_.driveTimer)
        hooks_.driveTimer(running);
}

std::optional<Drive> SdController::liveDrive(int node) const
{
    // Maps a node index to the drive with the same key in the latest provider list (working_). The
    // node may carry stale text, and a drive that has gone gives nullopt.
    if (node < 0 || node >= static_cast<int>(nodes_.size()))
        return std::nullopt;
    const Drive& shown = nodes_[static_cast<std::size_t>(node)];
    const auto it = std::find_if(working_.begin(), working_.end(), [&](const Drive& d) { return d.key == shown.key; });
    if (it == working_.end())
        return std::nullopt;
    return *it;
}

bool SdController::notReady(const Drive& drive)
{
    // The cheap test the timer makes each tick: can the boot sector be read,
    // and does it hold a FAT32 volume.
    if (const auto known = drives_.knownNotReady(drive))
        return *known;
    // When the provider already knows the answer, no read is made. A volume that cannot be opened,
    // or a failed read, counts as not ready. A short read counts as ready, as scanCard treats it,
    // and a full sector counts as not ready only when it holds no FAT32 boot sector.
    auto raw = drives_.openRaw(drive, false);
    if (!raw)
        return true;
    std::array<std::uint8_t, fat32::kSectorSize> sector0{};
    const long got = raw->read(0, sector0);
    if (got < 0)
        return true;
    return got == static_cast<long>(sector0.size()) && !fat32::parseBootSector(sector0);
}

bool SdController::readSelectedCard(bool showMessages)
{
    BusyCursor cursor(hooks_.busyCursor);
    // Set before any early return, so returning for a blank or out-of-range selection leaves the
    // status at NoMedium. setCardButtons reads that status.
    lastStatus_ = CardStatus::NoMedium;
    if (selected_ < 0 || selected_ >= static_cast<int>(nodes_.size()) ||
        blank(nodes_[static_cast<std::size_t>(selected_)].text))
        return false;
    // current_ is the key that refreshDriveTree watches from then on.
    current_ = nodes_[static_cast<std::size_t>(selected_)].key;
    rows_.clear();
    const auto drive = liveDrive(selected_);
    std::unique_ptr<RawVolume> raw;
    if (drive)
        raw = drives_.openRaw(*drive, showMessages);
    CardScan scan;
    try {
        scan = scanCard(raw.get());
    } catch (const std::exception&) {
        lastStatus_ = CardStatus::ReadError;
        say(text::kErrorReading, MessageIcon::Error);
        return false;
    }
    lastStatus_ = scan.status;
    switch (scan.status) {
    case CardStatus::NoMedium:
        if (showMessages)
            say(text::kNoCard, MessageIcon::Warning);
        return false;
    case CardStatus::Corrupted:
        if (showMessages)
            say(text::kCorrupted, MessageIcon::Error);
        return false;
    case CardStatus::ReadError: say(text::kErrorReading, MessageIcon::Error); return false;
    case CardStatus::Ok: break;
    }
    for (const auto& folder : scan.folders) {
        rows_.push_back({structureRowText(folder.name, folder.sector),
                         folder.sector == scan.activeSector ? kActiveStructureImage : kStructureImage});
    }
    return true;
}

void SdController::addNewRemovableDrives()
{
    // Nodes are only added or updated here, never removed. Removal happens only in rebuildTree.
    working_ = drives_.drives();
    for (const auto& d : working_) {
        if (blank(d.text))
            continue;
        // A drive is known by its key: a new label (a card swapped or
        // formatted) renames its node instead of adding a second one.
        const auto known = std::find_if(nodes_.begin(), nodes_.end(), [&](const Drive& n) { return n.key == d.key; });
        if (known == nodes_.end())
            nodes_.push_back(d);
        else
            *known = d;
    }
}

void SdController::selectFirstDrive()
{
    if (!nodes_.empty()) {
        selected_ = 0;
        return;
    }
    selected_ = -1;
    rows_.clear();
}

void SdController::recordMediaTable()
{
    mediaTable_.clear();
    for (int i = 0; i < static_cast<int>(nodes_.size()); ++i) {
        const auto drive = liveDrive(i);
        // A node counts as not ready when its drive has gone or fails notReady. refreshDriveTree
        // compares against this table.
        mediaTable_[nodes_[static_cast<std::size_t>(i)].key] = !drive || notReady(*drive);
    }
}

void SdController::rebuildTree()
{
    nodes_.clear();
    selected_ = -1;
    // This snapshot is what refreshDriveTree compares working_'s size against. The nodes
    // themselves come from working_, with blank texts and repeated keys dropped.
    rebuild_ = drives_.drives();
    for (const auto& d : working_) {
        if (!blank(d.text) &&
            std::none_of(nodes_.begin(), nodes_.end(), [&](const Drive& n) { return n.key == d.key; }))
            nodes_.push_back(d);
    }
    recordMediaTable();
    rows_.clear();
    selectFirstDrive();
    setCardButtons(readSelectedCard(false));
}

void SdController::refreshDriveTree()
{
    Flag busy(busy_);
    BusyCursor cursor(hooks_.busyCursor);
    // Nothing is checked until a card has been read once.
    if (current_.empty())
        return;
    bool changed = working_.size() != rebuild_.size();
    if (!changed) {
        const auto it =
            std::find_if(working_.begin(), working_.end(), [&](const Drive& d) { return d.key == current_; });
        const bool nowNotReady = it == working_.end() || notReady(*it);
        const auto recorded = mediaTable_.find(current_);
        // A key missing from the table counts as ready. So a drive with no entry that is now not
        // ready triggers a rebuild.
        const bool wasNotReady = recorded != mediaTable_.end() && recorded->second;
        changed = nowNotReady != wasNotReady;
    }
    if (changed)
        rebuildTree();
}

void SdController::formActivate()
{
    // The card is read before the timer starts and before the table is recorded, so the first tick
    // compares against the state just shown.
    addNewRemovableDrives();
    selectFirstDrive();
    setCardButtons(readSelectedCard(false));
    startTimer(true);
    recordMediaTable();
}

void SdController::timerTick()
{
    // A tick can arrive while a handler waits in a message box or a file
    // window; rebuilding the tree under it would pull the drive away from it.
    if (busy_)
        return;
    // Runs before addNewRemovableDrives, so a drive count that changed since the last rebuild is
    // caught on the following tick.
    refreshDriveTree();
    addNewRemovableDrives();
    // A tick that finds drives and no selection picks the first drive and reads it with messages.
    if (selected_ < 0 && !nodes_.empty()) {
        selected_ = 0;
        readSelectedCard(true);
    }
}

void SdController::treeMouseDown(int node)
{
    // An out-of-range index keeps the current selection but still re-reads it.
    if (node >= 0 && node < static_cast<int>(nodes_.size()))
        selected_ = node;
    setCardButtons(readSelectedCard(true));
}

void SdController::treeArrowKey(int node)
{
    if (node >= 0 && node < static_cast<int>(nodes_.size()))
        selected_ = node;
    readSelectedCard(true);
}

void SdController::refreshClicked()
{
    // The check comes before the Flag, so this handler never runs inside another one.
    if (busy_)
        return;
    Flag busy(busy_);
    addNewRemovableDrives();
    rebuildTree();
}

void SdController::uploadClicked()
{
    Flag busy(busy_);
    const auto drive = liveDrive(selected_);
    if (!drive) {
        say(text::kSelectValidDrive, MessageIcon::Information);
        return;
    }
    const auto chosen = hooks_.chooseStructureFile ? hooks_.chooseStructureFile() : std::nullopt;
    if (!chosen)
        return;
    // Every way the copy can fail is said; the card is read again at once
    // (the files are flushed, nothing to wait for).
    const char* failure = nullptr;
    std::string failureText;
    {
        BusyCursor cursor(hooks_.busyCursor);
        const auto structure = readStructureFile(*chosen);
        // The card's file access is requested only after the structure file has been read.
        auto files = structure ? drives_.files(*drive) : nullptr;
        if (!structure) {
            failureText = text::kStructureNotRead + chosen->string();
        } else if (!files) {
            failure = text::kCardNotWritable;
        } else {
            const auto exists = [&](const std::string& path) { return files->exists(path); };
            const std::string base = folderNameFor(structure->name);
            std::string folder = base;
            // A blank or taken name asks first. Cancel returns without re-reading the card, and Ok
            // moves to the name firstFreeFolder picks.
            if (folder.empty() || exists(folder)) {
                if (say(text::kAlreadyExists, MessageIcon::Question, MessageButton::Ok | MessageButton::Cancel) !=
                    MessageButton::Ok)
                    return;
                folder = firstFreeFolder(folder, exists);
            }
            // A blank structure name would make a file named only ".ovs";
            // the folder's own name stands in for it.
            const std::string file = folder + "/" + (base.empty() ? folder : base) + ".ovs";
            // The steps run in order, and the first one that fails stops the rest, so a failed
            // copy is never flushed or pointed to.
            if (!files->makeFolders(folder) || !files->copyIn(*chosen, file) || !files->flush())
                failure = text::kCopyFailed;
            else if (!writeActivePointer(*drive, *files, folder))
                failure = text::kPointerNotWritten;
        }
    }
    // The re-read comes before any error message, so the rows show what actually reached the card.
    readSelectedCard(true);
    if (!failureText.empty())
        say(failureText.c_str(), MessageIcon::Error);
    else if (failure != nullptr)
        say(failure, MessageIcon::Error);
}

bool SdController::writeActivePointer(const Drive& drive, CardFiles& files, const std::string& folder)
{
    auto raw = drives_.openRaw(drive, true);
    if (!raw)
        return false;
    // The raw volume is read after the flush to find the sector and cluster the file system
    // actually gave the new folder and file. The zeroed header keeps trailing zeros when the file
    // is shorter.
    const auto copied = locateStructure(*raw, folder);
    if (!copied)
        return false;
    StructureHeader header{};
    std::copy(copied->fileStart.begin(), copied->fileStart.end(), header.begin());
    const auto record = pointerRecord(copied->folderSector, copied->fileCluster, header);
    if (files.exists(kPointerFileName)) {
        // Every row goes back to the plain image. The later readSelectedCard marks the row whose
        // sector matches the new pointer.
        for (auto& row : rows_)
            row.image = kStructureImage;
    }
    return files.replaceFile(kPointerFileName, record) && files.flush();
}

void SdController::formatClicked()
{
    Flag busy(busy_);
    startTimer(false);
    struct Restart {
        SdController& self;
        // The timer restarts when the handler leaves by any path, including the early returns
        // below.
        ~Restart() { self.startTimer(true); }
    } restart{*this};

    const auto drive = liveDrive(selected_);
    if (!drive) {
        say(text::kSelectValidDrive, MessageIcon::Information);
        return;
    }
    if (messages_.show({caption_, formatQuestion(*drive), MessageIcon::Warning, MessageButton::Yes | MessageButton::No,
                        MessageButton::No}) != MessageButton::Yes)
        return;
    FormatOutcome outcome = FormatOutcome::Cancelled;
    try {
        // A missing label hook, or a cancelled label prompt, leaves the outcome at Cancelled.
        const auto label = hooks_.askFormatLabel ? hooks_.askFormatLabel(*drive) : std::nullopt;
        if (label) {
            BusyCursor cursor(hooks_.busyCursor);
            outcome = drives_.format(*drive, *label);
        }
    } catch (const std::exception&) {
        say(text::kFormatException, MessageIcon::Error);
        // After an exception, Done makes the card be read again and the buttons updated as after a
        // format.
        outcome = FormatOutcome::Done;
    }
    const auto withReason = [this](const char* text) {
        const std::string reason = drives_.lastError();
        // The provider's last error, when there is one, follows after a blank line in the same
        // "\n\r" line breaks as the question.
        return reason.empty() ? std::string(text) : std::string(text) + "\n\r\n\r" + reason;
    };
    switch (outcome) {
    case FormatOutcome::CannotFormat: say(text::kNoFormat, MessageIcon::Error); break;
    case FormatOutcome::Cancelled: say(text::kFormatCancelled, MessageIcon::Information); break;
    case FormatOutcome::Failed: messages_.show({caption_, withReason(text::kFormatError), MessageIcon::Error}); break;
    case FormatOutcome::Changed: messages_.show({caption_, withReason(text::kCardChanged), MessageIcon::Error}); break;
    case FormatOutcome::NotACard: say(text::kNotACard, MessageIcon::Error); break;
    case FormatOutcome::NotAuthorized: say(kNotAuthorized, MessageIcon::Error); break;
    case FormatOutcome::Done: break;
    }
    addNewRemovableDrives();  // a new label gives the drive a new text
    const bool readOk = readSelectedCard(true);
    // A card that held something else (or nothing) can take structures now.
    if (outcome == FormatOutcome::Done)
        setCardButtons(readOk);
}

}  // namespace corax::cardmate

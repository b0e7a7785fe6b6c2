// The main window's card work, headless: a card image as the drive, a
// scripted message box, and mtools / fsck.fat as the oracles of what landed
// on the card.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sys/stat.h>

#include "card/sd_controller.hpp"
#include "cardmate/card_fixture.hpp"
#include "drives/image_provider.hpp"
#include "drives/local_io.hpp"

using namespace corax::cardmate;
using corax::testing::FatImage;
using corax::ui::MessageButton;
using corax::ui::MessageIcon;
using corax::ui::ScriptedMessageBox;

namespace {

// Gives each test a fresh image labelled FLEET and an image drive provider over it. The controller
// is built lazily, so a test can repoint provider_ or reset controller_ before its first use; the
// hooks read files_ and label_ and append to timerLog_.
class Card : public ::testing::Test {
protected:
    // drives_ is declared after image_, so the image already exists when its path is taken here.
    Card() : drives_(image_.path()) { image_.label("FLEET"); }

    SdController& controller()
    {
        if (!controller_) {
            SdHooks hooks;
            // Each request for a structure file pops one queued path; an empty queue acts as a
            // cancelled file window.
            hooks.chooseStructureFile = [this]() -> std::optional<std::filesystem::path> {
                if (files_.empty())
                    return std::nullopt;
                auto f = files_.front();
                files_.pop_front();
                return f;
            };
            // An empty label_ stands for a cancelled label prompt, which the format tests expect
            // to end as a cancelled format.
            hooks.askFormatLabel = [this](const Drive&) { return label_; };
            hooks.driveTimer = [this](bool on) { timerLog_.push_back(on); };
            // provider_ is read only when the controller is built, so tests that switch provider_
            // reset controller_ first.
            controller_ = std::make_unique<SdController>(*provider_, messages_, std::move(hooks), "Vantor Remote 1.3");
        }
        return *controller_;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : messages_.shown())
            out.push_back(m.text);
        return out;
    }
    std::vector<std::pair<std::string, int>> rows()
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& r : controller().rows())
            out.emplace_back(r.text.substr(0, r.text.find(';')), r.image);
        return out;
    }
    std::vector<std::uint8_t> pointerFile() const { return image_.contents("/Corax.cfg"); }
    std::filesystem::path structure(const std::string& file, std::uint8_t first, const std::string& name)
    {
        // Structure files are written next to the image, on the host rather than the card.
        return corax::testing::writeStructureFile(image_.dir(), file, first, name);
    }

    FatImage image_;
    ImageDriveProvider drives_;
    DriveProvider* provider_ = &drives_;
    ScriptedMessageBox messages_;
    std::deque<std::filesystem::path> files_;
    std::optional<std::string> label_;
    std::vector<bool> timerLog_;
    std::unique_ptr<SdController> controller_;
};

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is widened to 32 bits before
// the 24-bit shift, so a byte of 0x80 or more does not shift into int's sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

}  // namespace

TEST_F(Card, ActivationReadsTheFirstDriveQuietlyAndStartsTheTimer)
{
    image_.mkdir("/TRUCK");
    image_.mkdir("/VAN");
    controller().formActivate();
    // The image provider offers exactly one drive, which becomes the selected node.
    ASSERT_EQ(controller().nodes().size(), 1u);
    EXPECT_EQ(controller().nodes()[0].text, "FLEET (" + image_.path().string() + ") 41 MB");
    EXPECT_EQ(controller().selected(), 0);
    // Without Corax.cfg no structure is the active one.
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"TRUCK", 4}, {"VAN", 4}}));
    EXPECT_TRUE(controller().cardButtonsEnabled());
    EXPECT_TRUE(controller().timerRunning());
    EXPECT_TRUE(messages_.shown().empty());
}

TEST_F(Card, CopyingAnExistingStructureMakesNumberedFoldersAndPointsAtTheNewest)
{
    image_.mkdir("/TRUCK");
    // A TRUCK folder already exists, so each upload named TRUCK clashes and gets the next free
    // number.
    image_.put("/TRUCK/TRUCK.ovs", "older copy");
    const auto file = structure("truck.ovs", 11, "TRUCK");
    controller().formActivate();

    for (const char* expected : {"TRUCK_0001", "TRUCK_0002"}) {
        messages_.clear();
        // Answers the already-exists question with Ok, so the copy goes to the numbered folder.
        messages_.answer(MessageButton::Ok);
        files_.push_back(file);
        controller().uploadClicked();
        ASSERT_EQ(texts(), (std::vector<std::string>{text::kAlreadyExists})) << expected;
        EXPECT_EQ(messages_.shown()[0].icon, MessageIcon::Question);
        EXPECT_EQ(messages_.shown()[0].buttons, MessageButton::Ok | MessageButton::Cancel);

        const std::string folder = std::string("/") + expected;
        EXPECT_EQ(image_.contents(folder + "/TRUCK.ovs"), image_.contents(folder + "/TRUCK.ovs"));
        // A first header byte of 11 makes the long 25-byte record.
        const auto cfg = pointerFile();
        ASSERT_EQ(cfg.size(), 25u);
        // Bytes 0 to 3 hold the new folder's first sector and bytes 4 to 7 hold the copied file's
        // first cluster.
        EXPECT_EQ(le32(cfg, 0), corax::testing::oracleSector(image_, folder));
        EXPECT_EQ(le32(cfg, 4), image_.chain(folder + "/TRUCK.ovs").at(0));
        // writeStructureFile puts 0xA1 in header byte 1, which the long record copies to offset
        // 10.
        EXPECT_EQ(cfg[10], 0xA1);  // H[1]
        // The last byte is the wrapping sum of the 24 bytes before it.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 24; ++i)
            sum = static_cast<std::uint8_t>(sum + cfg[i]);
        EXPECT_EQ(cfg[24], sum);
        // After the re-read the new folder is the active one.
        const auto listed = rows();
        ASSERT_FALSE(listed.empty());
        for (const auto& [name, imageIndex] : listed)
            EXPECT_EQ(imageIndex, name == expected ? kActiveStructureImage : kStructureImage) << name;
    }
    // Checks the image with fsck.fat after both copies.
    EXPECT_TRUE(image_.fsckClean());
}

TEST_F(Card, NewStructureGetsItsOwnFolderAndAShortPointerFile)
{
    // The padded name is trimmed to VAN; a first byte of 3 makes the short 19-byte record.
    files_.push_back(structure("van.ovs", 3, "  VAN  "));
    controller().formActivate();
    controller().uploadClicked();
    // No folder is named VAN yet, so no question is asked.
    EXPECT_TRUE(messages_.shown().empty());
    const auto cfg = pointerFile();
    ASSERT_EQ(cfg.size(), 19u);
    EXPECT_EQ(le32(cfg, 0), corax::testing::oracleSector(image_, "/VAN"));
    EXPECT_EQ(le32(cfg, 4), image_.chain("/VAN/VAN.ovs").at(0));
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"VAN", 5}}));
}

TEST_F(Card, BlankNameGoesToNumberedFolderInTheRootAfterOk)
{
    // A blank name trims to empty, which means the root; the root always exists, so the question
    // comes up and the copy goes to _0001.
    files_.push_back(structure("blank.ovs", 3, "   "));
    messages_.answer(MessageButton::Ok);
    controller().formActivate();
    controller().uploadClicked();
    EXPECT_EQ(texts(), (std::vector<std::string>{text::kAlreadyExists}));
    // A one-cluster chain shows the copy is there, named after its folder.
    EXPECT_EQ(image_.chain("/_0001/_0001.ovs").size(), 1u);
    EXPECT_EQ(le32(pointerFile(), 0), corax::testing::oracleSector(image_, "/_0001"));
}

TEST_F(Card, CancelledQuestionOrFileWindowCopiesNothing)
{
    image_.mkdir("/TRUCK");
    controller().formActivate();
    // files_ is still empty here, so the file hook returns nullopt and nothing is asked or copied.
    controller().uploadClicked();  // file window cancelled
    files_.push_back(structure("truck.ovs", 11, "TRUCK"));
    // The file is chosen this time, but the already-exists question is refused.
    messages_.answer(MessageButton::Cancel);
    controller().uploadClicked();
    EXPECT_EQ(texts(), (std::vector<std::string>{text::kAlreadyExists}));
    // mdir lists the root, which still holds only TRUCK.
    EXPECT_EQ(image_.mdir().size(), 1u);  // TRUCK alone
}

// The card's files as a card that refuses writes from some step on.
class RefusingFiles final : public CardFiles {
public:
    // failFrom is the 1-based write call that is refused first.
    RefusingFiles(std::unique_ptr<CardFiles> inner, int failFrom) : inner_(std::move(inner)), failFrom_(failFrom) {}
    bool exists(const std::string& path) override { return inner_->exists(path); }
    // Because of the short-circuit, a refused call never reaches the real card.
    bool makeFolders(const std::string& path) override { return step() && inner_->makeFolders(path); }
    bool copyIn(const std::filesystem::path& local, const std::string& path) override
    {
        return step() && inner_->copyIn(local, path);
    }
    bool replaceFile(const std::string& path, std::span<const std::uint8_t> content) override
    {
        return step() && inner_->replaceFile(path, content);
    }
    bool flush() override { return inner_->flush(); }

private:
    // Counts each makeFolders, copyIn and replaceFile call from 1; the call whose count reaches
    // failFrom_ and every later one fail. With failFrom_ 3, the first two calls pass and the third
    // fails. exists and flush are not counted.
    bool step() { return ++steps_ < failFrom_; }
    std::unique_ptr<CardFiles> inner_;
    int failFrom_;
    int steps_ = 0;
};

class RefusingDrives final : public DriveProvider {
public:
    RefusingDrives(DriveProvider& inner, int failFrom) : inner_(inner), failFrom_(failFrom) {}
    std::vector<Drive> drives() override { return inner_.drives(); }
    std::unique_ptr<RawVolume> openRaw(const Drive& d, bool mayAsk) override { return inner_.openRaw(d, mayAsk); }
    std::unique_ptr<CardFiles> files(const Drive& d) override
    {
        // With failFrom_ 0 there are no files to write to at all.
        if (failFrom_ == 0)
            return nullptr;
        return std::make_unique<RefusingFiles>(inner_.files(d), failFrom_);
    }
    FormatOutcome format(const Drive& d, const std::string& label) override { return inner_.format(d, label); }

private:
    DriveProvider& inner_;
    int failFrom_;
};

TEST_F(Card, EveryFailedCopyIsSaid)
{
    // failFrom: the write step that fails (1 making the folder, 2 copying,
    // 3 the pointer file); 0: the card cannot be had for writing at all.
    const std::pair<int, const char*> cases[] = {
        {0, text::kCardNotWritable}, {1, text::kCopyFailed}, {2, text::kCopyFailed}, {3, text::kPointerNotWritten}};
    for (const auto& [failFrom, expected] : cases) {
        // A name of its own each time: a failed copy may leave its folder.
        const std::string name = "VAN" + std::to_string(failFrom);
        const auto file = structure(name + ".ovs", 3, name);
        SCOPED_TRACE(failFrom);
        // The refusing provider lasts only one loop pass, so the controller built on it is reset
        // on the next pass before it is used again.
        RefusingDrives refusing(drives_, failFrom);
        // The provider is swapped before the reset, so the controller rebuilt by controller() uses
        // the refusing provider.
        provider_ = &refusing;
        controller_.reset();
        messages_.clear();
        controller().formActivate();
        files_.push_back(file);
        controller().uploadClicked();
        ASSERT_EQ(texts(), std::vector<std::string>{expected});
        EXPECT_EQ(messages_.shown()[0].icon, MessageIcon::Error);
        // No failure case leaves a pointer file, not even case 3, where only the pointer file's
        // write is refused.
        for (const auto& entry : image_.mdir())
            EXPECT_NE(entry.shortName, "CORAX.CFG");
    }

    // A structure file that cannot be read (gone since it was chosen).
    provider_ = &drives_;
    controller_.reset();
    messages_.clear();
    controller().formActivate();
    // gone.ovs is never written, so reading it fails.
    const auto gone = image_.dir() / "gone.ovs";
    files_.push_back(gone);
    controller().uploadClicked();
    // The message ends with the path of the file that could not be read.
    EXPECT_EQ(texts(), std::vector<std::string>{text::kStructureNotRead + gone.string()});
}

TEST_F(Card, CardMessagesNeedAReadThatShowsThem)
{
    struct Case {
        const char* what;
        std::function<void(FatImage&)> damage;
        const char* text;
        MessageIcon icon;
    } cases[] = {
        {"no card", [](FatImage& i) { i.truncate(0); }, text::kNoCard, MessageIcon::Warning},
        {"corrupt boot sector",
         [](FatImage& i) {
             const std::uint8_t junk[3] = {1, 2, 3};
             i.patch(11, junk);  // bytes per sector 0x0201
         },
         text::kCorrupted, MessageIcon::Error},
    };
    for (const auto& c : cases) {
        FatImage image;
        image.mkdir("/TRUCK");
        ImageDriveProvider drives(image.path());
        provider_ = &drives;
        controller_.reset();
        messages_.clear();
        controller().formActivate();
        // The first read happens while the card is still whole.
        EXPECT_TRUE(controller().cardButtonsEnabled()) << c.what;
        c.damage(image);
        controller().treeArrowKey(0);  // shows, buttons stay
        EXPECT_TRUE(controller().cardButtonsEnabled()) << c.what;
        controller().treeMouseDown(0);  // shows, buttons follow
        EXPECT_FALSE(controller().cardButtonsEnabled()) << c.what;
        // Each of the two reads shows one message.
        ASSERT_EQ(messages_.shown().size(), 2u) << c.what;
        EXPECT_EQ(messages_.shown()[0].text, c.text) << c.what;
        EXPECT_EQ(messages_.shown()[0].icon, c.icon) << c.what;
        // A failed read leaves no rows.
        EXPECT_TRUE(controller().rows().empty()) << c.what;
        // Activation reads without messages.
        controller().formActivate();
        EXPECT_EQ(messages_.shown().size(), 2u) << c.what;
    }
}

TEST_F(Card, TimerNoticesACardTakenOutAndPutBack)
{
    image_.mkdir("/TRUCK");
    // Saves the boot sector so the card can be put back later.
    const auto saved = image_.read(0, 512);
    controller().formActivate();
    controller().timerTick();  // the first tick rebuilds once: nothing was recorded before
    EXPECT_TRUE(controller().cardButtonsEnabled());
    const std::uint8_t zero[512] = {};
    // A zeroed boot sector makes the card look taken out.
    image_.patch(0, zero);
    controller().timerTick();
    EXPECT_TRUE(controller().rows().empty());
    EXPECT_FALSE(controller().cardButtonsEnabled());
    // Restoring the boot sector puts the card back, and the next tick finds it again.
    image_.patch(0, saved);
    controller().timerTick();
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"TRUCK", 4}}));
    EXPECT_TRUE(controller().cardButtonsEnabled());
    // Taking the card out and putting it back shows no messages.
    EXPECT_TRUE(messages_.shown().empty());
}

namespace {
// No drives at all; or a scripted format outcome over a real image.
class ScriptedDrives final : public DriveProvider {
public:
    explicit ScriptedDrives(DriveProvider* inner) : inner_(inner) {}
    // With no inner provider there are no drives.
    std::vector<Drive> drives() override { return inner_ ? inner_->drives() : std::vector<Drive>{}; }
    std::unique_ptr<RawVolume> openRaw(const Drive& d, bool ask) override { return inner_->openRaw(d, ask); }
    std::unique_ptr<CardFiles> files(const Drive& d) override { return inner_->files(d); }
    FormatOutcome format(const Drive&, const std::string& label) override
    {
        // Every format call records the label it was given before it either throws or returns the
        // scripted outcome.
        labels.push_back(label);
        if (throws)
            throw std::runtime_error("device vanished");
        return outcome;
    }
    DriveProvider* inner_;
    FormatOutcome outcome = FormatOutcome::Done;
    bool throws = false;
    std::vector<std::string> labels;
};
}  // namespace

TEST_F(Card, WithoutDrivesTheTimerStaysQuiet)
{
    ScriptedDrives none(nullptr);
    provider_ = &none;
    controller().formActivate();
    for (int i = 0; i < 3; ++i)
        controller().timerTick();
    EXPECT_TRUE(controller().nodes().empty());
    EXPECT_FALSE(controller().cardButtonsEnabled());
    EXPECT_TRUE(messages_.shown().empty());
    controller().uploadClicked();
    // An upload with no drive selected asks for a valid drive instead of opening the file window.
    EXPECT_EQ(texts(), (std::vector<std::string>{text::kSelectValidDrive}));
    EXPECT_EQ(messages_.shown()[0].icon, MessageIcon::Information);
}

TEST_F(Card, FormatLeavesACleanVolumeWithTheLabelAndReReads)
{
    image_.mkdir("/TRUCK");
    controller().formActivate();
    // Clears the log so it holds only the timer calls made during the format.
    timerLog_.clear();
    // Answers the format warning with Yes.
    messages_.answer(MessageButton::Yes);
    label_ = "NEWCARD";
    controller().formatClicked();
    ASSERT_EQ(messages_.shown().size(), 1u);
    // The fixed question, then which drive it is about.
    EXPECT_EQ(messages_.shown()[0].text.rfind(text::kFormatQuestion, 0), 0u);
    EXPECT_NE(messages_.shown()[0].text.find("Label: FLEET\n\rDevice: " + image_.path().string()), std::string::npos);
    EXPECT_EQ(messages_.shown()[0].icon, MessageIcon::Warning);
    // No is the default button, so pressing Enter on the warning formats nothing.
    EXPECT_EQ(messages_.shown()[0].defaultButton, MessageButton::No);
    EXPECT_TRUE(image_.fsckClean());
    EXPECT_EQ(image_.boot().label, "NEWCARD");
    // The label must have changed and the root must be empty after formatting.
    EXPECT_TRUE(image_.mdir().empty());
    EXPECT_TRUE(controller().rows().empty());
    // The node is re-read, so it shows the new label.
    EXPECT_EQ(controller().nodes()[0].text, "NEWCARD (" + image_.path().string() + ") 41 MB");
    // The timer is stopped for the format and started again afterwards.
    EXPECT_EQ(timerLog_, (std::vector<bool>{false, true}));
}

TEST_F(Card, FormatOutcomesAndTheirMessages)
{
    struct Case {
        FormatOutcome outcome;
        bool throws;
        std::optional<std::string> label;
        const char* text;
        MessageIcon icon;
    } cases[] = {
        {FormatOutcome::CannotFormat, false, "X", text::kNoFormat, MessageIcon::Error},
        {FormatOutcome::Cancelled, false, "X", text::kFormatCancelled, MessageIcon::Information},
        {FormatOutcome::Done, false, std::nullopt, text::kFormatCancelled, MessageIcon::Information},
        {FormatOutcome::Failed, false, "X", text::kFormatError, MessageIcon::Error},
        {FormatOutcome::Done, true, "X", text::kFormatException, MessageIcon::Error},
        {FormatOutcome::Changed, false, "X", text::kCardChanged, MessageIcon::Error},
        {FormatOutcome::NotACard, false, "X", text::kNotACard, MessageIcon::Error},
        {FormatOutcome::NotAuthorized, false, "X", kNotAuthorized, MessageIcon::Error},
    };
    image_.mkdir("/TRUCK");
    for (const auto& c : cases) {
        ScriptedDrives drives(&drives_);
        drives.outcome = c.outcome;
        drives.throws = c.throws;
        provider_ = &drives;
        controller_.reset();
        controller().formActivate();
        messages_.clear();
        timerLog_.clear();
        label_ = c.label;
        messages_.answer(MessageButton::Yes);
        controller().formatClicked();
        // The first message is the format question and the second is the outcome.
        ASSERT_EQ(messages_.shown().size(), 2u) << c.text;
        EXPECT_EQ(messages_.shown()[1].text, c.text);
        EXPECT_EQ(messages_.shown()[1].icon, c.icon) << c.text;
        // ScriptedDrives never formats, so the re-read still finds TRUCK.
        EXPECT_EQ(rows().size(), 1u) << "re-read after " << c.text;
        // Every outcome, including the thrown one, restarts the timer.
        EXPECT_EQ(timerLog_, (std::vector<bool>{false, true})) << c.text;
    }
    // "No" formats nothing and says nothing more.
    ScriptedDrives drives(&drives_);
    provider_ = &drives;
    controller_.reset();
    controller().formActivate();
    messages_.clear();
    messages_.answer(MessageButton::No);
    controller().formatClicked();
    EXPECT_EQ(messages_.shown().size(), 1u);
    // No labels were recorded, so format was never called.
    EXPECT_TRUE(drives.labels.empty());
}

TEST_F(Card, RefreshDuringARefreshIsIgnored)
{
    // A card whose first folder is broken makes every read say so, also the
    // quiet one of a refresh; a Refresh pressed while that box is up (the
    // box runs the event loop) must not start a second refresh.
    image_.mkdir("/TRUCK");
    corax::testing::ImageFileReader reader(image_);
    const auto root = corax::fat32::listRoot(reader, image_.geometry()).entries;
    const std::uint8_t zero[2] = {0, 0};
    // Zeroes the low cluster word (offset 26) of the first root entry, which makes every read of
    // this card fail and say so.
    image_.patch(std::uint64_t{root[0].sector} * 512 + root[0].index * 32u + 26, zero);

    // Runs during while its message is up, the way a modal box runs the event loop.
    struct Reentrant final : corax::ui::MessageBox {
        std::function<void()> during;
        int shown = 0;
        MessageButton show(const corax::ui::Message&) override
        {
            ++shown;
            if (during)
                during();
            return MessageButton::Ok;
        }
    } box;
    // Default hooks are enough, because only refresh and the timer are used.
    SdController controller(drives_, box, {}, "x");
    // A Refresh pressed while the box is up.
    box.during = [&] { controller.refreshClicked(); };
    controller.refreshClicked();
    // One box only: the nested Refresh was ignored.
    EXPECT_EQ(box.shown, 1);
    // The busy flag is cleared once the outer refresh ends.
    EXPECT_FALSE(controller.busy());
    box.during = {};
    controller.timerTick();
    EXPECT_EQ(box.shown, 1);  // nothing changed since: no rebuild, no read
}

namespace {
// A card image mounted with fusefat: the files go through a mounted file
// system as they do on a real card, the raw reads go to the image.
class FuseMountedImage final : public DriveProvider {
public:
    explicit FuseMountedImage(const FatImage& image) : image_(image), mount_(image.dir() / "mnt")
    {
        std::filesystem::create_directories(mount_);
        // mounted_ is true only when fusefat exits with 0; its output is thrown away.
        mounted_ = std::system(("fusefat -o rw+ " + corax::testing::quoted(image.path().string()) + " " +
                                corax::testing::quoted(mount_.string()) + " >/dev/null 2>&1")
                                   .c_str()) == 0;
    }
    ~FuseMountedImage() override { unmount(); }
    void unmount()
    {
        if (mounted_)
            mounted_ = std::system(("fusermount -u " + corax::testing::quoted(mount_.string())).c_str()) != 0;
    }
    bool mounted() const { return mounted_; }
    std::vector<Drive> drives() override
    {
        Drive card;
        card.key = "card";
        card.text = "FLEET (" + mount_.string() + ")";
        card.label = "FLEET";
        return {card};
    }
    // Raw reads go to the image file, while file writes go through the mount.
    std::unique_ptr<RawVolume> openRaw(const Drive&, bool) override { return openRawFile(image_.path()); }
    std::unique_ptr<CardFiles> files(const Drive&) override { return std::make_unique<MountedFiles>(mount_); }
    // This provider cannot format.
    FormatOutcome format(const Drive&, const std::string&) override { return FormatOutcome::CannotFormat; }

private:
    const FatImage& image_;
    std::filesystem::path mount_;
    bool mounted_ = false;
};
}  // namespace

TEST_F(Card, CopyThroughAMountedCardReplacesThePointerFileWhole)
{
    image_.mkdir("/TRUCK");
    // An existing 25-byte pointer file, which the upload must replace by a shorter one.
    image_.put("/Corax.cfg", std::string(25, '\x01'));
    FuseMountedImage mounted(image_);
    if (!mounted.mounted())
        GTEST_SKIP() << "fusefat cannot mount here (no /dev/fuse?)";
    provider_ = &mounted;
    files_.push_back(structure("truck.ovs", 7, "TRUCK"));
    // Answers Ok to the question that the TRUCK clash brings up.
    messages_.answer(MessageButton::Ok);
    controller().formActivate();
    controller().uploadClicked();
    // Read back before unmounting: the raw image already holds the copy.
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"TRUCK", 4}, {"TRUCK_0001", 5}}));
    // Corax.cfg and the root are checked through mtools only after unmounting.
    mounted.unmount();
    ASSERT_FALSE(mounted.mounted());
    const auto cfg = pointerFile();
    // A first header byte of 7 makes the short record, so a size of 19 shows that none of the old
    // 25 bytes are left.
    ASSERT_EQ(cfg.size(), 19u);
    EXPECT_EQ(le32(cfg, 0), corax::testing::oracleSector(image_, "/TRUCK_0001"));
    EXPECT_EQ(le32(cfg, 4), image_.chain("/TRUCK_0001/TRUCK.ovs").at(0));
    // Only the pointer file and the two folders: no temporary file left.
    EXPECT_EQ(image_.mdir().size(), 3u);
}

TEST_F(Card, NameWithCharactersFatForbidsGetsAFolderTheCardTakes)
{
    // folderNameFor turns Bus *12? into Bus _12_, a name FAT accepts.
    files_.push_back(structure("bus.ovs", 3, "Bus *12?"));
    controller().formActivate();
    controller().uploadClicked();
    EXPECT_TRUE(messages_.shown().empty());
    // The pointer file's sector is that of the replaced-name folder.
    EXPECT_EQ(le32(pointerFile(), 0), corax::testing::oracleSector(image_, "/Bus _12_"));
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"Bus _12_", 5}}));
}

// firmware list, firmware flash: the firmware files for the connected model
// and the reprogramming run. The file rules, the page and the run are
// devhub's reprogramming logic (plain C++, no I/O of its own); this file
// gives it a link over the public exports: devhub's for the records, the
// clock and logging control, netbridge's for the run's LiveSpool requests
// (the firmware block goes without a sum byte, which no devhub export sends),
// usbbridge's reprogramming job for a USB run.
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "app.hpp"
#include "devhub.h"
#include "netbridge.h"
#include "reprogramming/firmware_file.hpp"
#include "reprogramming/firmware_folder.hpp"
#include "reprogramming/firmware_page.hpp"
#include "reprogramming/models.hpp"
#include "reprogramming/reprogramming_run.hpp"
#include "reprogramming/usb_loader.hpp"
#include "usbbridge.h"

namespace coraxctl::firmware_commands {
namespace {

namespace rp = corax::devhub::reprogramming;
namespace ui = corax::ui;
using namespace std::chrono_literals;

constexpr std::uint8_t kStatusEcho = 0x40;
constexpr std::array<std::uint8_t, 3> kPing{0x03, 0x40, 0x40};
constexpr std::size_t kReadBlock = 512;
// How often a USB run's reports and timers are applied.
constexpr auto kDrainPeriod = 20ms;

// The run's link over the public exports. Only USB and LiveSpool links.
class CtlLink final : public rp::FirmwareLink {
public:
    explicit CtlLink(Session& session) : session_(session) {}

    std::function<void()> onMessages;  // Ctrl-C handling of the caller
    std::vector<std::string> reports;

    rp::LinkKind kind() const override
    {
        switch (session_.interfaceCode()) {
        case 1: return rp::LinkKind::Usb;
        case 10: return rp::LinkKind::LiveSpool;
        default: return rp::LinkKind::Other;
        }
    }
    std::int32_t usbPipes() override { return GetPipes(); }
    std::uint8_t usbHardwareType() override { return static_cast<std::uint8_t>(GetCoraxHW() & 0xFF); }
    std::uint8_t requestHardwareType() override
    {
        const std::array<std::uint8_t, 2> body{0x94, 0x00};
        return exchange(body, true, 4000, true) ? reply_[2] : 0;
    }
    std::optional<std::string> readFirmwareVersion() override
    {
        std::array<std::uint8_t, 32> text{};
        if (GetReadFirmwareVersion(text.data(), 30) == 0)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(text.data()));
    }
    bool exchangeBusy() const override { return false; }  // one thread, one request at a time
    void abandonExchange() override {}
    void prepareLogger() override
    {
        auto record = std::make_unique<DiagReplyRecord>();
        StartStopLogging(0, 4, record.get());
    }
    // One request and its data reply over the LiveSpool connection devhub
    // joined; status replies are pinged until the data come or the time is up.
    bool exchange(std::span<const std::uint8_t> body, bool appendSum, std::uint16_t timeoutMs,
                  bool normalRequest) override
    {
        reply_.fill(0);
        replyLength_ = 0;
        if (kind() != rp::LinkKind::LiveSpool || body.empty() || body.size() + 2 > 127)
            return false;
        std::vector<std::uint8_t> frame{
            static_cast<std::uint8_t>((body.size() + (appendSum ? 2 : 1)) | (normalRequest ? 0x00 : 0x80))};
        frame.insert(frame.end(), body.begin(), body.end());
        if (appendSum) {
            std::uint8_t sum = 0;
            for (const auto byte : body)
                sum = static_cast<std::uint8_t>(sum + byte);
            frame.push_back(sum);
        }
        if (TCPWrite(0, 0, frame.data(), static_cast<std::int32_t>(frame.size())) < 0)
            return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::int32_t count =
                TCPRead(0, 0, kReadBlock, reply_.data(), static_cast<std::int32_t>(reply_.size()));
            if (count <= 0)
                return false;
            replyLength_ = static_cast<std::size_t>(count);
            if (!(count == 4 && reply_[1] == kStatusEcho))
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(10ms);
            if (TCPWrite(0, 0, kPing.data(), kPing.size()) < 0)
                return false;
        }
    }
    std::span<const std::uint8_t> reply() const override { return std::span(reply_).first(replyLength_); }
    void dropLiveSpool() override { TCPDisconnect(); }
    // No link check runs beside the run here: this command makes no other
    // request until the run has ended.
    void setReprogramming(bool) override {}
    void setLoggerClock() override
    {
        const std::time_t now = std::time(nullptr);
        std::tm f{};
        localtime_r(&now, &f);
        auto record = clockSetRecord(f);
        SendReadWriteDateTime(record.data());
    }
    void reportToHost(std::string_view text) override { reports.emplace_back(text); }
    void processMessages() override
    {
        if (onMessages)
            onMessages();
    }
    corax::devhub::Clock& clock() override { return clock_; }

private:
    Session& session_;
    std::array<std::uint8_t, kReadBlock> reply_{};
    std::size_t replyLength_ = 0;
    corax::devhub::SteadyClock clock_;
};

// Questions on the terminal: with --yes every question is answered yes; with
// no terminal, no. Notices go to stderr (and into the JSON result).
class TerminalBox final : public ui::MessageBox {
public:
    TerminalBox(bool yes, bool quiet) : yes_(yes), quiet_(quiet) {}
    // Ctrl-C: the stop question is answered yes (also read on usbbridge's
    // job thread, which asks the compatibility question here).
    std::atomic<bool> stopping = false;
    std::vector<std::string> notices;

    ui::MessageButton show(const ui::Message& message) override
    {
        const bool yesNo = (message.buttons & static_cast<std::uint32_t>(ui::MessageButton::Yes)) != 0;
        const bool okCancel = (message.buttons & static_cast<std::uint32_t>(ui::MessageButton::Cancel)) != 0;
        const auto accept = yesNo ? ui::MessageButton::Yes : ui::MessageButton::Ok;
        const auto decline = yesNo ? ui::MessageButton::No : ui::MessageButton::Cancel;
        if (!yesNo && !okCancel) {
            notices.push_back(message.text);
            if (!quiet_)
                std::cerr << "\n" << message.caption << ": " << message.text << std::endl;
            return ui::MessageButton::Ok;
        }
        if (stopping || yes_)
            return accept;
        if (::isatty(STDIN_FILENO) != 1)
            return decline;
        std::cerr << message.text << " [y/N] " << std::flush;
        std::string answer;
        std::getline(std::cin, answer);
        return answer == "y" || answer == "Y" || answer == "yes" ? accept : decline;
    }

private:
    bool yes_;
    bool quiet_;
};

std::filesystem::path defaultFolder() { return settingsPath().parent_path() / "Firmware"; }

// The model code for a file: from its name, else from the connected logger.
std::uint8_t modelCodeFor(const std::string& name, std::uint8_t hardwareType)
{
    if (const auto code = rp::pageModelCode(name))
        return *code;
    switch (hardwareType) {
    case 0x71: return 1;
    case 0x80: return 128;
    case 0x81: return 129;
    case 0x82: return 130;
    case 0x83: return 131;
    default: return 2;
    }
}

void list(Context& context, const std::string& folderArgument)
{
    Session session(context);
    CtlLink link(session);
    const std::filesystem::path folder =
        folderArgument.empty() ? defaultFolder() : std::filesystem::path(folderArgument);
    rp::FirmwarePage page(link, settingsPath().parent_path());
    page.setFirmwareFolder(folder);
    page.enter();
    const auto& s = page.state();
    Json files = Json::array();
    std::string human = "folder " + folder.string() +
                        "\nlogger: " + std::string(rp::modelNameOfHardware(s.hardwareType)) + " (hardware type " +
                        std::to_string(s.hardwareType) + "), firmware " + s.currentVersion + "\n";
    for (const auto& name : s.comboList) {
        const auto info = rp::readFirmwareFile(folder / name);
        const bool newest = name == s.comboText;
        const auto notes = rp::releaseNotes(folder, name);
        files.push_back(Json{{"name", name},
                             {"newest", newest},
                             {"valid", info.valid()},
                             {"version", info.versionField()},
                             {"date", info.date},
                             {"releaseNotes", notes}});
        human += (newest ? "* " : "  ") + name + "  " + info.versionField() + "  " + info.date + "\n";
        if (!notes.empty())
            human += "    " + notes.substr(0, notes.find('\r')) + "\n";
    }
    if (s.comboList.empty())
        human += "no firmware files for this logger\n";
    human.pop_back();
    context.emit(Json{{"folder", folder.string()},
                      {"hardwareType", s.hardwareType},
                      {"model", rp::modelNameOfHardware(s.hardwareType)},
                      {"currentVersion", s.currentVersion},
                      {"newest", s.comboText},
                      {"files", files}},
                 human);
}

struct FlashOptions {
    std::string file;
    bool yes = false;
    bool ignoreModel = false;
};

// The model rules of the firmware page and the run over a network link: only
// ARM 3 and 4 loggers (hardware type 0x81 and above pass the button), and a
// file whose model code differs from the logger's hardware type (unless the
// code is 130). Empty: nothing to object to.
std::string networkModelObjection(std::uint8_t hardwareType, std::uint8_t modelCode)
{
    const std::string logger = rp::modelNameOfHardware(hardwareType).empty()
                                   ? "a logger of hardware type " + std::to_string(hardwareType)
                                   : std::string(rp::modelNameOfHardware(hardwareType));
    if (hardwareType < 0x81)
        return "over LiveSpool only Corax ARM 3 and ARM 4 loggers can be reprogrammed; the connected logger is " +
               logger;
    if (hardwareType != modelCode && modelCode != 130)
        return "the firmware file does not match the connected logger (" + logger + ")";
    return {};
}

void flash(Context& context, const FlashOptions& o)
{
    const auto info = rp::readFirmwareFile(o.file);
    if (!info.opened)
        throw Failure(kLocalIo, "cannot read " + o.file);
    if (!info.valid())
        throw Failure(kLocalIo, o.file + " is not a valid firmware file (" + info.versionField() + ")");
    Session session(context);
    CtlLink link(session);
    const bool usb = link.kind() == rp::LinkKind::Usb;
    if (!usb && link.kind() != rp::LinkKind::LiveSpool)
        throw Failure(kUsage, "firmware flash works over a USB or LiveSpool link (the chosen interface is " +
                                  interfaceName(session.interfaceCode()) + ")");
    // As the firmware page: a USB logger is reprogrammed only while its
    // controller shows both pipes (it runs the communication program).
    if (usb && link.usbPipes() != 2)
        throw Failure(kRefused, "the logger's USB controller does not show its two pipes; reconnect the logger");
    const bool quiet = context.options.quiet || context.options.json;
    TerminalBox box(o.yes, quiet);
    std::vector<std::string> overrides;  // what --ignore-model let through
    const auto goAheadAnyway = [&](const std::string& why) {
        overrides.push_back("--ignore-model: going ahead although " + why);
        if (!quiet)
            std::cerr << overrides.back() << std::endl;
    };
    // The compatibility question of the USB job, asked on its thread while
    // this one only drains the run's queue; the job waits for the answer.
    // --yes does not answer it: only --ignore-model, or a person at the
    // terminal when nothing was given.
    std::atomic<bool> declined = false;
    rp::setQuestionHandler([&](std::string_view text, std::string_view caption) {
        bool ok = false;
        if (o.ignoreModel) {
            goAheadAnyway("the reprogramming job asked: " + std::string(text));
            ok = true;
        } else if (!o.yes) {
            const ui::Message question{std::string(caption), std::string(text), ui::MessageIcon::Warning,
                                       ui::MessageButton::Ok | ui::MessageButton::Cancel, ui::MessageButton::Cancel};
            ok = box.show(question) == ui::MessageButton::Ok;
        }
        declined = !ok;
        return ok;
    });
    struct HandlerReset {
        ~HandlerReset() { rp::setQuestionHandler(nullptr); }
    } handlerReset;
    std::unique_ptr<rp::BridgeUsbLoader> loader;
    if (usb)
        loader = std::make_unique<rp::BridgeUsbLoader>();
    rp::ReprogrammingRun run(link, box, loader.get(), settingsPath().parent_path() / "reprogramming.log");
    link.onMessages = [&] {
        if (Session::interrupted() && run.running()) {
            box.stopping = true;
            run.escape();
        }
    };
    run.setOnChanged([&] {
        if (context.showProgress() && run.running()) {
            const auto& v = run.view();
            std::fprintf(stderr, "\r%s %s   ", v.processor.c_str(), v.percent.c_str());
        }
    });
    const std::string name = std::filesystem::path(o.file).filename().string();
    const std::uint8_t hardwareType = usb ? link.usbHardwareType() : link.requestHardwareType();
    const std::uint8_t modelCode = modelCodeFor(name, hardwareType);
    if (const auto objection = usb ? std::string() : networkModelObjection(hardwareType, modelCode);
        !objection.empty()) {
        if (!o.ignoreModel)
            throw Failure(kRefused, objection + "; nothing was written (--ignore-model goes ahead anyway)");
        goAheadAnyway(objection);
    }
    run.reprogram({o.file, info.sectionFlags, modelCode});
    // A USB run goes on in usbbridge's job: its reports are applied here
    // until the end step (5 s after success) or, after a failure or a stop,
    // until the job's one status has been applied, so the job has ended
    // before exit. (A restart code other than success never settles.)
    const bool usbRun = usb && run.view().result != rp::RunResult::None;
    while (usbRun && !run.settled() &&
           !(run.view().statusCode && *run.view().statusCode != 1 && rp::restartingCode(*run.view().statusCode))) {
        std::this_thread::sleep_for(kDrainPeriod);
        if (Session::interrupted() && run.running()) {
            box.stopping = true;
            run.escape();
        }
        run.drain();
    }
    if (context.showProgress())
        std::fprintf(stderr, "\n");
    const auto& v = run.view();
    Json texts = Json::array();
    for (const auto& t : overrides)
        texts.push_back(t);
    for (const auto& t : link.reports)
        texts.push_back(t);
    for (const auto& t : box.notices)
        texts.push_back(t);
    std::string human;
    for (const auto& t : texts)
        human += t.get<std::string>() + "\n";
    switch (v.result) {
    case rp::RunResult::Succeeded:
        context.emit(
            Json{{"flashed", true}, {"file", name}, {"bytes", v.bytesSent}, {"blocks", v.blocksSent}, {"texts", texts}},
            human + "firmware " + name + " written and confirmed by the logger");
        return;
    case rp::RunResult::None:
        throw Failure(kCancelled, "reprogramming not confirmed (give --yes when not asked on a terminal)");
    case rp::RunResult::Stopped: throw Failure(kCancelled, "reprogramming stopped; restart it");
    default: break;
    }
    // A USB job ends with a status after a stop or a declined question too:
    // those are the person's choice, not the logger's failure.
    if (usbRun && box.stopping)
        throw Failure(kCancelled, "reprogramming stopped; restart it");
    if (usbRun && declined)
        throw Failure(kCancelled, "the firmware does not match the connected logger and was not confirmed; nothing was "
                                  "written (--ignore-model goes ahead anyway)");
    std::string why;
    for (const auto& t : texts)
        why += (why.empty() ? "" : "; ") + t.get<std::string>();
    if (v.nothingWritten && why.find(rp::text::kNothingWritten) == std::string::npos)
        why += (why.empty() ? "" : "; ") + std::string(rp::text::kNothingWritten);
    throw Failure(kRefused, "reprogramming did not succeed" + (why.empty() ? std::string() : ": " + why));
}

const Registration registration(60, [](CLI::App& app, Context& context) {
    auto* firmware = app.add_subcommand("firmware", "firmware files and reprogramming");
    firmware->require_subcommand(1);
    auto folder = std::make_shared<std::string>();
    auto* listCommand = firmware->add_subcommand(
        "list", "the firmware files for the connected logger's model, the newest marked with *");
    listCommand->add_option("FOLDER", *folder, "folder of .frm files (default: Firmware beside coraxctl)");
    listCommand->callback([&context, folder] { run(context, [&] { list(context, *folder); }); });

    auto options = std::make_shared<FlashOptions>();
    auto* flashCommand = firmware->add_subcommand(
        "flash", "reprogram the logger with FILE (asks first unless --yes; exit 0 only when the logger confirmed it)");
    flashCommand->add_option("FILE", options->file, "firmware file (.frm)")->required();
    flashCommand->add_flag("-y,--yes", options->yes,
                           "do not ask the confirmation (a model mismatch still needs --ignore-model)");
    flashCommand->add_flag("--ignore-model", options->ignoreModel,
                           "go ahead when the file does not match the connected logger's model (says so)");
    flashCommand->callback([&context, options] { run(context, [&] { flash(context, *options); }); });
});

}  // namespace
}  // namespace coraxctl::firmware_commands

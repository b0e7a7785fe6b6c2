/*
 * Runs cardmate's window-free commands: list, format, apply and show. runCommandLine parses the
 * arguments, keeps a terminal password agent alive for the command, and dispatches. Each command
 * resolves DRIVE to a provider and drive, either a card image or a UDisks2 card device, and prints
 * a human line or JSON. Errors are thrown as a Failure carrying its exit code and caught in
 * runCommandLine, which prints them to stderr and, with --json, as a JSON object on stdout. apply
 * runs the window's own SdController headless, answering its message boxes through ScriptMessages.
 */
#include "cli/card_commands.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "card/card_scan.hpp"
#include "card/sd_controller.hpp"
#include "card/structure.hpp"
#include "drives/image_provider.hpp"
#include "drives/udisks2_provider.hpp"

namespace corax::cardmate {

namespace {

namespace fs = std::filesystem;

const char* const kHelp = "Usage: cardmate [--card-image FILE] [--screenshots DIR | --info-screenshots DIR]\n"
                          "       cardmate list [--json]\n"
                          "       cardmate format DRIVE --label LABEL [--yes] [--json]\n"
                          "       cardmate apply DRIVE STRUCTURE.ovs [--json]\n"
                          "       cardmate show DRIVE [--json]\n"
                          "\n"
                          "Prepares SD cards for Corax loggers. Without a command it opens its window.\n"
                          "\n"
                          "Window options:\n"
                          "  --card-image FILE         use the FAT32 image FILE as the one card drive\n"
                          "  --screenshots DIR         save pictures of the windows to DIR and exit\n"
                          "  --info-screenshots DIR    save pictures of the logger information window for\n"
                          "                            the configured logger to DIR and exit\n"
                          "  -h, --help                show this help\n"
                          "\n"
                          "Commands (no window, no display needed):\n"
                          "  list                      the card drives: device, label, size, file system,\n"
                          "                            state, vendor and model\n"
                          "  format DRIVE              formats the card as FAT32 with --label LABEL (up to\n"
                          "                            11 characters); asks on the terminal unless --yes;\n"
                          "                            refuses a drive that is no card or holds another\n"
                          "                            medium than the one listed\n"
                          "  apply DRIVE FILE.ovs      copies the structure file into a new folder named\n"
                          "                            after the structure (NAME_0001, ... when it exists)\n"
                          "                            and makes it the active one (Corax.cfg)\n"
                          "  show DRIVE                the structure folders on the card and the active one\n"
                          "  --json                    the result (or the error) as JSON on stdout\n"
                          "\n"
                          "DRIVE is the device of a card drive (/dev/sdb1, as `cardmate list` shows it)\n"
                          "or a FAT32 card image file.\n"
                          "\n"
                          "Exit codes: 0 ok, 1 usage, 2 the drive service (UDisks2) is not running,\n"
                          "3 refused or failed (no card drive, another card, not authorised, a format or\n"
                          "copy that failed, a corrupted card), 4 a local file cannot be read,\n"
                          "5 no such drive or no card in it, 6 cancelled (the question not answered yes).\n";

// An error on its way to runCommandLine: the exit code to return and the text to print.
struct Failure {
    int code;
    std::string message;
};

// labelGiven tells --label "" (no label, accepted) apart from no --label at all, which format
// refuses.
struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::string label;
    bool labelGiven = false;
    bool json = false;
    bool yes = false;
};

// argv[1] is the command, already matched by runCommandLine. Options may come anywhere after it,
// in any order, and a repeated --label keeps its last value.
Arguments parse(int argc, char** argv)
{
    Arguments out;
    out.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            out.json = true;
        } else if (arg == "--yes" || arg == "-y") {
            out.yes = true;
        } else if (arg == "--label" || arg.rfind("--label=", 0) == 0) {
            if (arg == "--label") {
                if (++i >= argc)
                    throw Failure{kCliUsage, "--label needs a value"};
                out.label = argv[i];
            } else {
                // Takes what follows the 8 characters of "--label=", so "--label=LOG1" gives
                // "LOG1" and "--label=" gives an empty label.
                out.label = arg.substr(8);
            }
            out.labelGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw Failure{kCliUsage, "unknown option " + arg + " (see cardmate --help)"};
        } else {
            out.positional.push_back(arg);
        }
    }
    return out;
}

// Each command takes a fixed count of positional arguments; too many is a usage error just as too
// few is.
void expect(const Arguments& args, std::size_t count, const char* usage)
{
    if (args.positional.size() != count)
        throw Failure{kCliUsage, std::string("usage: ") + usage};
}

// With --json only the JSON goes to stdout and the human text is dropped. Without it, empty human
// text prints nothing and a missing final newline is added.
void print(const Arguments& args, const QJsonValue& json, const std::string& human)
{
    if (args.json) {
        const QJsonDocument doc = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
        std::cout << doc.toJson(QJsonDocument::Compact).toStdString() << std::endl;
    } else if (!human.empty()) {
        std::cout << human << (human.back() == '\n' ? "" : "\n") << std::flush;
    }
}

// The message boxes' texts use "\n\r" pairs as line breaks; a terminal wants "\n".
std::string plain(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// A read-only drive shows "read-only" whatever its file system; otherwise FAT32 is the only file
// system shown as ready.
std::string state(const Drive& d)
{
    if (d.readOnly)
        return "read-only";
    return d.fat32() ? "ready" : "needs formatting";
}

QJsonObject driveJson(const Drive& d)
{
    return QJsonObject{
        {"device", q(d.device)},           {"label", q(d.label)},        {"size", static_cast<qint64>(d.size)},
        {"sizeText", q(sizeText(d.size))}, {"fileSystem", q(d.holds())}, {"state", q(state(d))},
        {"mountPoint", q(d.mountPoint)},   {"vendor", q(d.vendor)},      {"model", q(d.model)}};
}

// The card drives UDisks2 lists; a failure when it does not answer.
std::vector<Drive> cardDrives(Udisks2DriveProvider& drives)
{
    auto list = drives.drives();
    // A problem reported while drives are still listed is not a failure: only a problem with no
    // drives ends with the no-service exit code.
    if (!drives.problem().empty() && list.empty())
        throw Failure{kCliNoService, drives.problem()};
    return list;
}

// Resolves symbolic links so two names of one device compare equal; on any error the path is
// compared as given.
std::string realPath(const std::string& path)
{
    std::error_code ec;
    const auto canonical = fs::canonical(path, ec);
    return ec ? path : canonical.string();
}

// The provider and drive DRIVE names: an image file, or a listed card device.
struct Target {
    std::unique_ptr<DriveProvider> provider;
    Drive drive;
};

// A regular file is taken as a card image, and its provider's first drive is the target. Any other
// name must exist and match, after link resolution, a drive from the UDisks2 list; an existing
// device that is not listed is refused rather than reported as not found.
Target resolve(const std::string& name)
{
    std::error_code ec;
    if (fs::is_regular_file(name, ec)) {
        auto image = std::make_unique<ImageDriveProvider>(name);
        Drive drive = image->drives().front();
        // The provider moves into the Target together with the drive, so it stays alive for the
        // later format, raw open or controller.
        return {std::move(image), drive};
    }
    if (!fs::exists(name, ec))
        throw Failure{kCliNotFound, "no such drive: " + name + " (see cardmate list)"};
    auto udisks = std::make_unique<Udisks2DriveProvider>();
    const auto list = cardDrives(*udisks);
    const std::string wanted = realPath(name);
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Drive& d) { return realPath(d.device) == wanted; });
    if (found != list.end()) {
        Drive drive = *found;
        return {std::move(udisks), drive};
    }
    throw Failure{kCliRefused, name + " is not a card drive cardmate lists (a system device, a fixed disk, or a "
                                      "partitioned card's whole device); see cardmate list"};
}

// The answers a script gives to the window's questions: a structure that
// exists goes into a new folder (as after OK); errors are kept.
class ScriptMessages final : public ui::MessageBox {
public:
    // A question offering both OK and Cancel is answered OK and echoed to stderr, so apply goes on
    // as after OK. Any other message is answered with its default button, and its text is kept
    // when it is an error or a warning, for the command to report.
    ui::MessageButton show(const ui::Message& message) override
    {
        const auto offered = [&](ui::MessageButton b) {
            return (message.buttons & static_cast<std::uint32_t>(b)) != 0;
        };
        if (offered(ui::MessageButton::Ok) && offered(ui::MessageButton::Cancel)) {
            std::cerr << "cardmate: " << plain(message.text) << std::endl;
            return ui::MessageButton::Ok;
        }
        if (message.icon == ui::MessageIcon::Error || message.icon == ui::MessageIcon::Warning)
            errors.push_back(plain(message.text));
        return message.defaultButton;
    }
    std::vector<std::string> errors;
};

// Example: {"a", "b"} gives "a; b"; an empty list gives "".
std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts)
        out += (out.empty() ? "" : "; ") + t;
    return out;
}

// Prints one fixed-width line per drive, or a hint when there is none; in JSON an empty list stays
// an empty array.
int list(const Arguments& args)
{
    expect(args, 0, "cardmate list [--json]");
    Udisks2DriveProvider udisks;
    const auto drives = cardDrives(udisks);
    QJsonArray json;
    std::string human;
    for (const auto& d : drives) {
        json.append(driveJson(d));
        // snprintf cuts a line longer than 511 characters instead of writing past the buffer.
        char line[512];
        std::snprintf(line, sizeof line, "%-16s %-11s %9s  %-11s %-16s %s %s\n", d.device.c_str(),
                      d.label.empty() ? "-" : d.label.c_str(), sizeText(d.size).c_str(), d.holds().c_str(),
                      state(d).c_str(), d.vendor.c_str(), d.model.c_str());
        human += line;
    }
    if (drives.empty())
        human = "No SD card found: put a card into the card reader.\n";
    print(args, json, human);
    return kCliOk;
}

// The question goes to stderr so stdout stays free for --json output. End of input counts as no;
// only yes, YES, Yes and y count as yes.
bool askOnTerminal(const Drive& drive, const std::string& label)
{
    std::cerr << plain(formatQuestion(drive)) << "\n\nNew label: " << (label.empty() ? "(none)" : label)
              << ", file system FAT32.\nType yes to format: " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "yes" || answer == "YES" || answer == "Yes" || answer == "y";
}

int format(const Arguments& args)
{
    expect(args, 1, "cardmate format DRIVE --label LABEL [--yes] [--json]");
    if (!args.labelGiven)
        throw Failure{kCliUsage, "format needs --label LABEL (--label \"\" for none)"};
    // The label is upper-cased before it is checked and used, so "logger1" is formatted as
    // "LOGGER1". The check comes before the drive is looked up, so a bad label fails with a usage
    // error first.
    std::string label = args.label;
    std::transform(label.begin(), label.end(), label.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!isValidLabel(label))
        throw Failure{kCliUsage, "not a volume label: \"" + args.label +
                                     "\" (up to 11 letters, digits, blanks and ! # $ % & ' ( ) - @ ^ _ ` { } ~)"};
    Target target = resolve(args.positional[0]);
    // Without --yes the answer must come from a terminal; with stdin not a terminal the command
    // stops with a usage error instead of reading an answer.
    if (!args.yes) {
        if (::isatty(STDIN_FILENO) != 1)
            throw Failure{kCliUsage, "format asks on a terminal; give --yes to format without asking"};
        if (!askOnTerminal(target.drive, label))
            throw Failure{kCliCancelled, "not formatted: the question was not answered yes"};
    }
    const auto outcome = target.provider->format(target.drive, label);
    // Read straight after format, so the reason belongs to this call. It is appended to the
    // message when there is one, and for NotAuthorized it is the whole message.
    const std::string reason = target.provider->lastError();
    const auto because = [&](const char* text) { return reason.empty() ? plain(text) : plain(text) + ": " + reason; };
    switch (outcome) {
    case FormatOutcome::Done: break;
    case FormatOutcome::Cancelled: throw Failure{kCliCancelled, plain(text::kFormatCancelled)};
    case FormatOutcome::CannotFormat: throw Failure{kCliRefused, because(text::kNoFormat)};
    case FormatOutcome::Failed: throw Failure{kCliRefused, because(text::kFormatError)};
    case FormatOutcome::Changed: throw Failure{kCliRefused, because(text::kCardChanged)};
    case FormatOutcome::NotACard: throw Failure{kCliRefused, plain(text::kNotACard)};
    case FormatOutcome::NotAuthorized: throw Failure{kCliRefused, reason};
    }
    QJsonObject json{{"device", q(target.drive.device)}, {"label", q(label)}, {"fileSystem", "FAT32"}};
    print(args, json, target.drive.device + " formatted: FAT32, label " + (label.empty() ? "(none)" : label));
    return kCliOk;
}

// Selects DRIVE in a controller of the window's card work and reads it.
int select(SdController& controller, const Drive& drive, ScriptMessages& messages)
{
    controller.formActivate();
    const auto& nodes = controller.nodes();
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Drive& d) { return d.key == drive.key; });
    if (found == nodes.end())
        throw Failure{kCliNotFound, "the card in " + drive.device + " is gone"};
    const int node = static_cast<int>(found - nodes.begin());
    controller.treeMouseDown(node);
    if (!controller.cardButtonsEnabled())
        throw Failure{kCliRefused,
                      messages.errors.empty() ? std::string("the card cannot be read") : joined(messages.errors)};
    return node;
}

// The structure file is read first, so an unreadable file ends with the local-file exit code
// before any drive is looked up. Only chooseStructureFile is set, and it returns that file as if
// it had been picked in the file window.
int apply(const Arguments& args)
{
    expect(args, 2, "cardmate apply DRIVE STRUCTURE.ovs [--json]");
    const fs::path file = args.positional[1];
    const auto structure = readStructureFile(file);
    if (!structure)
        throw Failure{kCliLocalIo, "cannot read the structure file " + file.string()};
    Target target = resolve(args.positional[0]);
    ScriptMessages messages;
    SdHooks hooks;
    hooks.chooseStructureFile = [file]() -> std::optional<fs::path> { return file; };
    SdController controller(*target.provider, messages, std::move(hooks), "cardmate");
    select(controller, target.drive, messages);
    // The rows from before the upload are kept so the new active row can be told apart from an
    // older folder that was already active.
    std::vector<std::string> before;
    for (const auto& row : controller.rows())
        before.push_back(row.text);
    controller.uploadClicked();
    const auto& rows = controller.rows();
    const auto active = std::find_if(rows.begin(), rows.end(), [&](const StructureRow& row) {
        return row.image == kActiveStructureImage && std::find(before.begin(), before.end(), row.text) == before.end();
    });
    // Any kept error fails the command, even when a new active row appeared.
    if (!messages.errors.empty() || active == rows.end())
        throw Failure{kCliRefused, "the structure was not written to the card" +
                                       (messages.errors.empty() ? std::string() : ": " + joined(messages.errors))};
    // A row's text is the folder, ";" and the hex sector, so cutting at the last ";" gives the
    // folder: "TRUCK_0001;1A2B" gives "TRUCK_0001".
    const std::string folder = active->text.substr(0, active->text.rfind(';'));
    QJsonObject json{{"device", q(target.drive.device)}, {"structure", q(structure->name)}, {"folder", q(folder)}};
    print(args, json, "\"" + structure->name + "\" copied to " + target.drive.device + " as " + folder + " (active)");
    return kCliOk;
}

int show(const Arguments& args)
{
    expect(args, 1, "cardmate show DRIVE [--json]");
    Target target = resolve(args.positional[0]);
    // show reads the card itself rather than through the controller. The scan gives the structure
    // folders, the active sector and whether a pointer file is present.
    auto raw = target.provider->openRaw(target.drive, true);
    const CardScan scan = scanCard(raw.get());
    switch (scan.status) {
    case CardStatus::Ok: break;
    case CardStatus::NoMedium:
        // The provider's last error, when there is one, is added in parentheses.
        throw Failure{kCliNotFound, plain(text::kNoCard) + (target.provider->lastError().empty()
                                                                ? std::string()
                                                                : " (" + target.provider->lastError() + ")")};
    case CardStatus::Corrupted: throw Failure{kCliRefused, plain(text::kCorrupted)};
    case CardStatus::ReadError: throw Failure{kCliRefused, plain(text::kErrorReading)};
    }
    QJsonArray structures;
    std::string human = target.drive.device + " (" + (target.drive.label.empty() ? "no label" : target.drive.label) +
                        "): " + std::to_string(scan.folders.size()) + " structure(s)\n";
    for (const auto& folder : scan.folders) {
        // A folder is active when its sector equals the scan's active sector; in the human list it
        // is marked "* ".
        const bool isActive = folder.sector == scan.activeSector;
        structures.append(QJsonObject{
            {"name", q(folder.name)}, {"sector", static_cast<qint64>(folder.sector)}, {"active", isActive}});
        human += (isActive ? "* " : "  ") + folder.name + "\n";
    }
    QJsonObject json{{"device", q(target.drive.device)},
                     {"label", q(target.drive.label)},
                     {"pointerFile", scan.hasPointerFile},
                     {"structures", structures}};
    print(args, json, human);
    return kCliOk;
}

// On a terminal, a polkit agent of the terminal for this process, as
// udisksctl has: the password question UDisks2 asks is then answered here
// instead of being refused for want of an agent. Ended with the command.
class TerminalAgent {
public:
    // Does nothing without a terminal on stdin or an executable pkttyagent; pid_ then stays -1 and
    // the destructor has nothing to end.
    TerminalAgent()
    {
        if (::isatty(STDIN_FILENO) != 1 || ::access("/usr/bin/pkttyagent", X_OK) != 0)
            return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe's write end becomes fd 3 in the agent, the descriptor named by --notify-fd.
        // dup2 clears close-on-exec on the copy, so fd 3 survives exec while the pipe's own
        // descriptors do not.
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const std::string pid = std::to_string(::getpid());
        const char* argv[] = {"pkttyagent", "--notify-fd", "3", "--fallback", "--process", pid.c_str(), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/pkttyagent", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The agent closes its end once it is registered (or when it ends).
        char byte = 0;
        // With the parent's write end closed, read returns 0 once the agent closes fd 3 or exits,
        // so the command waits until the agent is ready. The loop repeats only when a signal
        // interrupts the read, and a failed spawn skips the wait.
        while (pid_ > 0 && ::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    // Ends the agent with SIGTERM and waits for it, so no child is left behind when the command
    // returns.
    ~TerminalAgent()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Not copyable: one object owns the agent's pid and ends it once.
    TerminalAgent(const TerminalAgent&) = delete;
    TerminalAgent& operator=(const TerminalAgent&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

// A help flag anywhere makes this a command-line run, so help prints without opening the window; a
// command name counts only as the first argument.
bool isCommandLine(int argc, char** argv)
{
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    if (first == "list" || first == "format" || first == "apply" || first == "show")
        return true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all")
            return true;
    }
    return false;
}

int runCommandLine(int argc, char** argv)
{
    const std::string first = argv[1];
    // A run that reaches here without a command came from a help flag, so it prints the help and
    // succeeds.
    if (first != "list" && first != "format" && first != "apply" && first != "show") {
        std::cout << kHelp;
        return kCliOk;
    }
    QCoreApplication app(argc, argv);
    // --json is looked for before parsing, so a usage error thrown by parse is also reported as
    // JSON.
    bool json = false;
    for (int i = 2; i < argc; ++i)
        json = json || std::string(argv[i]) == "--json";
    try {
        const Arguments args = parse(argc, argv);
        // Made only after a successful parse, so a usage error spawns no agent; it lives until the
        // command returns and ends it then.
        const TerminalAgent agent;
        if (args.command == "list")
            return list(args);
        if (args.command == "format")
            return format(args);
        if (args.command == "apply")
            return apply(args);
        return show(args);
    } catch (const Failure& failure) {
        std::cerr << "cardmate: " << failure.message << std::endl;
        if (json) {
            const QJsonObject error{{"error", q(failure.message)}, {"exitCode", failure.code}};
            std::cout << QJsonDocument(error).toJson(QJsonDocument::Compact).toStdString() << std::endl;
        }
        return failure.code;
    } catch (const std::exception& error) {
        std::cerr << "cardmate: " << error.what() << std::endl;
        if (json) {
            const QJsonObject out{{"error", error.what()}, {"exitCode", kCliRefused}};
            std::cout << QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString() << std::endl;
        }
        return kCliRefused;
    }
}

}  // namespace corax::cardmate

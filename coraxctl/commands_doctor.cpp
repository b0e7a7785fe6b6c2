// doctor: whether the logger on USB can be opened and, when not, why and
// what to do; the command-line counterpart of drvsetup.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "app.hpp"
#include "doctor.hpp"
#include "usb_ids.hpp"

namespace coraxctl::doctor_commands {
namespace {

// usbbridge takes its id list from the folder of the program that loads it.
std::filesystem::path programFolder()
{
    // usbbridge's id list sits beside the executable. When /proc/self/exe cannot be read, the
    // current folder is used instead.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path();
}

DoctorFacts gatherFacts()
{
    // Collects what diagnose needs: the loggers found with the id list, the access method this
    // system allows, and the first rule file that exists.
    DoctorFacts facts;
    corax::usb::DeviceMatch match;
    match.ids = corax::usb::loadIdList(programFolder());
    facts.probe = corax::usb::probeLoggers(match);
    facts.access = corax::drvsetup::chooseAccess(corax::drvsetup::probeSystem());
    std::error_code ec;
    for (const auto& candidate : ruleFileCandidates()) {
        // Calling exists with an error code treats an unreadable candidate as absent instead of
        // throwing.
        if (std::filesystem::exists(candidate, ec)) {
            facts.installedRule = candidate;
            break;
        }
    }
    return facts;
}

void doctor(Context& context, bool printRule)
{
    // --print-rule writes the rule straight to stdout, even with --json, without looking for
    // loggers.
    if (printRule) {
        const auto choice = corax::drvsetup::chooseAccess(corax::drvsetup::probeSystem());
        if (!choice.supported)
            throw Failure(kUsage, "this system has no udev: there is no rule to install");
        std::cout << corax::drvsetup::ruleText(corax::drvsetup::ruleIds(programFolder()), choice.access);
        return;
    }
    const auto diagnosis = diagnose(gatherFacts());
    Json out{{"ok", diagnosis.problem == Problem::None},
             {"problem", problemName(diagnosis.problem)},
             {"verdict", diagnosis.verdict},
             {"devices", diagnosis.devices},
             {"advice", diagnosis.advice}};
    std::ostringstream h;
    h << diagnosis.verdict << "\n";
    for (const auto& line : diagnosis.devices)
        h << "  " << line << "\n";
    for (const auto& line : diagnosis.advice)
        h << "- " << line << "\n";
    if (diagnosis.problem == Problem::None) {
        context.emit(out, h.str());
        return;
    }
    // With a problem, the result carrying exit code 2 is printed first. The Failure is then marked
    // reported because the JSON result is already out.
    out["exitCode"] = kNoConnection;
    context.emit(out, h.str());
    throw Failure(kNoConnection, diagnosis.verdict, true);
}

// Order 15 among the registrations. The flag lives in a shared_ptr so the callback reads the value
// CLI11 parsed.
const Registration registration(15, [](CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand(
        "doctor", "find the logger on USB and say whether it can be opened; when not, why and how to fix it (exit 2)");
    auto printRule = std::make_shared<bool>(false);
    cmd->add_flag("--print-rule", *printRule, "print the udev access rule for this system (what drvsetup installs)");
    cmd->callback([&context, printRule] { run(context, [&] { doctor(context, *printRule); }); });
});

}  // namespace
}  // namespace coraxctl::doctor_commands

// logging, erase-config, format, live: control of the logger.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "app.hpp"
#include "devhub.h"
#include "files/atomic_file.hpp"

namespace coraxctl::logging_commands {
namespace {

using namespace std::chrono_literals;

void loggingStatus(Context& context)
{
    Session session(context);
    const bool logging = IsCoraxLogging() != 0;
    if (!logging)
        session.takeStatusTexts();  // a refusal and "not logging" look alike; the link is checked below
    std::uint8_t code = 0;
    if (!logging && SendCheckConnections(&code) == 0)
        session.failed("asking whether the logger records");
    context.emit(Json{{"logging", logging}}, logging ? "logging" : "not logging");
}

struct LoggingOptions {
    // -1 means no --mode was given. The option's 0 to 255 range keeps any given mode inside the
    // byte it is cast to.
    int mode = -1;
    unsigned value = 0;
};

void loggingStartStop(Context& context, bool start, const LoggingOptions& o)
{
    // The modes are the logger firmware's: 1 starts and 0 stops recording
    // unless --mode says otherwise.
    const auto mode = static_cast<std::uint8_t>(o.mode >= 0 ? o.mode : (start ? 1 : 0));
    Session session(context);
    DiagReplyRecord record{};
    // --value is limited to 0 to 65535, so the 16-bit cast keeps the whole value. The reply record
    // is passed in but not read here.
    if (StartStopLogging(mode, static_cast<std::uint16_t>(o.value), &record) == 0)
        session.failed(start ? "starting logging" : "stopping logging");
    // The logging state is read again after the command, so "accepted" together with "not logging"
    // is reported as the logger gives it.
    const bool logging = IsCoraxLogging() != 0;
    context.emit(Json{{"mode", mode}, {"value", o.value}, {"accepted", true}, {"logging", logging}},
                 std::string(start ? "start" : "stop") + " accepted; the logger reports " +
                     (logging ? "logging" : "not logging"));
}

void eraseConfig(Context& context)
{
    Session session(context);
    if (SendRequestClearCoraxCfg() == 0)
        session.failed("erasing the logger's configuration");
    context.emit(Json{{"erased", true}}, "configuration erased");
}

bool confirm(const std::string& question)
{
    // When stdin is not a terminal, no question is asked and the answer is no, so scripts must
    // pass --yes.
    if (::isatty(STDIN_FILENO) != 1)
        return false;
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only "y", "Y" and "yes" confirm. An empty line or end of input counts as no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

struct FormatOptions {
    bool yes = false;
    bool eraseConfig = false;
    int timeoutSeconds = 600;
};

void format(Context& context, const FormatOptions& o)
{
    if (!o.yes && !confirm("Are you sure you want to format the logger SD Card?"))
        throw Failure(kCancelled, "format not confirmed (give --yes when not asked on a terminal)");
    Session session(context);
    // The return values 10 and 255 end the command as refused before any polling. Any other value
    // starts the status loop.
    const std::uint8_t started = SendRequestFormatSD();
    if (started == 10 || started == 255)
        throw Failure(kRefused, "No SD Card Detected!");
    // total starts at 1 and done at 0, so the loop polls at least once. It ends when the logger
    // reports done >= total.
    std::uint32_t total = 1;
    std::uint32_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
    while (done < total) {
        if (SendRequestFormatStatus(&total, &done) == 0)
            session.failed("Error Formatting SD Card!");
        if (context.showProgress())
            std::fprintf(stderr, "\rformatting: %u / %u ", done, total);
        // The deadline is checked after each poll, roughly every 200 ms. With the default 600 s
        // that is about 3000 polls.
        if (std::chrono::steady_clock::now() > deadline)
            throw Failure(kRefused, "formatting did not finish within " + std::to_string(o.timeoutSeconds) + " s");
        // Only the polling stops, as the message says; nothing is sent to the logger to end the
        // format.
        if (Session::interrupted())
            throw Failure(kCancelled, "interrupted while the logger formats (it goes on formatting)");
        std::this_thread::sleep_for(200ms);
    }
    // Ends the progress line that was rewritten in place with \r.
    if (context.showProgress())
        std::fputc('\n', stderr);
    if (o.eraseConfig)
        GetRequestEraseVehicle(1);
    context.emit(Json{{"formatted", true}, {"configurationErased", o.eraseConfig}},
                 "Logger SD Card Formatting Completed!");
}

struct LiveOptions {
    std::string output;
    bool raw = false;
    bool force = false;
    double seconds = 0;
    std::uint64_t count = 0;
};

// The output of `live`: standard output, or a file. An existing regular file
// is replaced only with --force, and never through a symbolic link (one
// planted in a shared folder would have us empty its target); a device or a
// pipe that exists (/dev/null, a FIFO) is written without it, as nothing
// there is overwritten. What a name is gets decided on the opened file, so
// it cannot change between the look and the open.
int openLiveOutput(const std::string& path, bool force)
{
    if (path.empty())
        return STDOUT_FILENO;
    // O_EXCL never follows a symbolic link: an existing name of any kind stops here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        return fd;
    if (errno != EEXIST)
        throw Failure(kLocalIo, "cannot write " + path + ": " + std::strerror(errno));
    struct stat st {};
    // This is an early refusal without --force. stat follows links, so a link to a regular file is
    // refused here too. The binding decision is made after the open, with fstat.
    if (!force && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        throw Failure(kLocalIo, path + " exists (use --force to replace it)");
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW fails with ELOOP when the last path component is a symbolic link. That open is
    // retried following the link, only to learn what it leads to.
    const bool link = fd < 0 && errno == ELOOP;
    if (link)
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(kLocalIo, "cannot write " + path + ": " + std::strerror(errno));
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return fd;
    // A regular file is refused without --force, and refused even with --force when it was reached
    // through a link.
    if (!force || link) {
        ::close(fd);
        if (!force)
            throw Failure(kLocalIo, path + " exists (use --force to replace it)");
        throw Failure(kLocalIo, path + " is a symbolic link to a file: --force replaces a file itself, never through a "
                                       "link (remove the link, or name the file it leads to)");
    }
    // The regular file itself, opened without following anything: empty it.
    if (::ftruncate(fd, 0) != 0) {
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(fd);
        throw Failure(kLocalIo, "cannot replace " + path + ": " + std::strerror(error));
    }
    return fd;
}

// The callback and live() share this state. Every access in this file holds liveMutex.
std::mutex liveMutex;
int liveFd = -1;
bool liveRaw = false;
std::uint64_t liveBytes = 0;
std::uint64_t liveAnswers = 0;
int liveError = 0;  // errno of the first failed write

extern "C" void onLiveData(int32_t count, const uint8_t* data)
{
    std::lock_guard lock(liveMutex);
    // Data is dropped when no output is set, after the first write error, or for an empty buffer.
    // Dropped answers are not counted.
    if (liveFd < 0 || liveError != 0 || count <= 0 || data == nullptr)
        return;
    const std::span<const std::uint8_t> bytes(data, static_cast<std::size_t>(count));
    // Raw mode writes the bytes as received. Otherwise each answer becomes one hex line. liveBytes
    // counts the received bytes, not the length of the hex text.
    const bool written = liveRaw ? corax::files::writeAll(liveFd, bytes)
                                 : corax::files::writeAll(liveFd, hex(data, bytes.size()) + "\n");
    if (!written) {
        // A failure that leaves errno at 0 is recorded as EIO, so liveError is always nonzero and
        // done() sees it.
        liveError = errno != 0 ? errno : EIO;
        return;
    }
    liveBytes += bytes.size();
    ++liveAnswers;
}

// Closes a file descriptor the command opened, if it is still open.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd()
    {
        // Descriptors 0 to 2 are never closed, so standard output survives when it is the target.
        if (fd_ > STDERR_FILENO)
            ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    // 0, or the errno of a failed close.
    int close()
    {
        // fd_ becomes -1 first, so the destructor does not close the descriptor a second time.
        const int fd = std::exchange(fd_, -1);
        return fd > STDERR_FILENO && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

void live(Context& context, const LiveOptions& o)
{
    Session session(context);
    // The Session is opened before the output, so a failed connection never creates or empties the
    // output file.
    OwnedFd output(openLiveOutput(o.output, o.force));
    const int fd = output.get();
    const std::string where = o.output.empty() ? std::string("standard output") : o.output;
    {
        // All counters and the error are reset under the lock before the callback is registered,
        // so nothing from a previous run reaches this one.
        std::lock_guard lock(liveMutex);
        liveFd = fd;
        liveRaw = o.raw;
        liveBytes = 0;
        liveAnswers = 0;
        liveError = 0;
    }
    // Ends the command: a failed write, or as many answers as asked for.
    const auto done = [&o] {
        std::lock_guard lock(liveMutex);
        return liveError != 0 || (o.count > 0 && liveAnswers >= o.count);
    };
    if (HxuReceivesCallBackToVantor(&onLiveData) == 0)
        session.failed("starting live data");
    // A --seconds of 0 means no time limit; the loop condition below skips the deadline in that
    // case.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    // Polls every 50 ms. With --count 10 the loop ends within about 50 ms of the tenth answer
    // being written.
    while (!Session::interrupted() && !done() && (o.seconds <= 0 || std::chrono::steady_clock::now() < until))
        std::this_thread::sleep_for(50ms);
    // Delivery is stopped first. liveFd is then cleared under the lock, so any later callback
    // writes nothing.
    StopLiveData();
    std::uint64_t bytes = 0;
    std::uint64_t answers = 0;
    int error = 0;
    {
        std::lock_guard lock(liveMutex);
        liveFd = -1;
        bytes = liveBytes;
        answers = liveAnswers;
        error = liveError;
    }
    // Write-back errors of a file can surface only at close.
    if (const int closeError = output.close(); error == 0)
        error = closeError;
    if (error != 0)
        throw Failure(kLocalIo, "cannot write live data to " + where + ": " + std::strerror(error) + " (" +
                                    std::to_string(bytes) + " bytes written)");
    // When the data went to standard output in text mode, no summary is emitted, so it does not
    // mix into the stream.
    if (context.options.json || fd != STDOUT_FILENO)
        context.emit(Json{{"bytes", bytes}, {"answers", answers}, {"output", o.output}},
                     std::to_string(bytes) + " bytes of live data in " + std::to_string(answers) + " answers");
}

const Registration registration(30, [](CLI::App& app, Context& context) {
    auto* logging = app.add_subcommand("logging", "the logger's recording: status, start, stop");
    logging->require_subcommand(1);
    logging->add_subcommand("status", "whether the logger records")->callback([&context] {
        run(context, [&] { loggingStatus(context); });
    });
    auto options = std::make_shared<LoggingOptions>();
    // start and stop both bind to the same LoggingOptions. Only one of them runs per invocation.
    for (const bool start : {true, false}) {
        auto* sub = logging->add_subcommand(start ? "start" : "stop", start ? "start recording" : "stop recording");
        sub->add_option("--mode", options->mode, "logging mode byte sent instead of the default (1 start, 0 stop)")
            ->check(CLI::Range(0, 255));
        sub->add_option("--value", options->value, "value sent with the mode")->check(CLI::Range(0, 65535));
        sub->callback(
            [&context, options, start] { run(context, [&] { loggingStartStop(context, start, *options); }); });
    }

    app.add_subcommand("erase-config", "erase the logger's configuration")->callback([&context] {
        run(context, [&] { eraseConfig(context); });
    });

    auto* formatCommand = app.add_subcommand("format", "format the logger's SD card (asks first unless --yes)");
    auto formatOptions = std::make_shared<FormatOptions>();
    formatCommand->add_flag("-y,--yes", formatOptions->yes, "do not ask");
    formatCommand->add_flag("--erase-config", formatOptions->eraseConfig,
                            "erase the active configuration after formatting");
    formatCommand->add_option("--timeout", formatOptions->timeoutSeconds, "give up after this many seconds")
        ->check(CLI::PositiveNumber);
    formatCommand->callback([&context, formatOptions] { run(context, [&] { format(context, *formatOptions); }); });

    auto* liveCommand =
        app.add_subcommand("live", "stream live data (hex lines, or --raw bytes) until Ctrl-C, --seconds or --count");
    auto liveOptions = std::make_shared<LiveOptions>();
    liveCommand->add_option("-o,--output", liveOptions->output, "file instead of stdout");
    liveCommand->add_flag("--raw", liveOptions->raw, "write the bytes as they come instead of hex lines");
    liveCommand->add_flag("--force", liveOptions->force, "replace an existing output file");
    liveCommand->add_option("--seconds", liveOptions->seconds, "stop after this many seconds")
        ->check(CLI::NonNegativeNumber);
    // The default 0 means no limit. PositiveNumber keeps a given count at 1 or more.
    liveCommand->add_option("--count", liveOptions->count, "stop after this many live answers")
        ->check(CLI::PositiveNumber);
    liveCommand->callback([&context, liveOptions] { run(context, [&] { live(context, *liveOptions); }); });
});

}  // namespace
}  // namespace coraxctl::logging_commands

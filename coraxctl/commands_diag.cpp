// diag, kline, dash: diagnostic services through the logger, its K-Line, and
// a dash display's configuration upload.
#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>

#include "app.hpp"
#include "devhub.h"
#include "diag_text.hpp"
#include "files/atomic_file.hpp"

namespace coraxctl::diag_commands {
namespace {

// Hex text is parsed by diagtext; a parse failure exits with usage (1) and quotes the text, so
// callers validate arguments before opening any session.
std::vector<std::uint8_t> bytesArgument(const std::string& text, const std::string& what)
{
    const auto bytes = diagtext::parseHexBytes(text);
    if (!bytes)
        throw Failure(kUsage, what + ": hex bytes expected, e.g. \"81 10 F1\", got \"" + text + "\"");
    return *bytes;
}

// Only the low byte is shown, in uppercase hex without padding: 0x1F7 gives "0xF7" and 5 gives
// "0x5".
std::string codeText(std::int32_t code)
{
    std::ostringstream o;
    o << "0x" << std::hex << std::uppercase << (code & 0xFF);
    return o.str();
}

// A reply record as JSON and text. `meaningful` bytes of the payload are
// shown (clamped to what the record holds).
Json recordJson(const DiagReplyRecord& record, std::int32_t meaningful, bool withCode, std::string& human)
{
    // Clamping keeps the dump inside the record. A length of 0 minus the service byte is -1 and
    // shows no bytes, while anything above DEVHUB_RECORD_PAYLOAD_SIZE shows the whole payload.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(meaningful, 0, DEVHUB_RECORD_PAYLOAD_SIZE));
    const std::string payload = hex(record.payload, n);
    Json out{{"length", record.length}, {"payload", payload}};
    std::ostringstream h;
    if (withCode) {
        out["replyCode"] = record.replyCode;
        h << "reply code  " << codeText(record.replyCode) << "\n";
    }
    h << "length      " << record.length << "\n"
      << "payload     " << payload << "\n";
    // The text goes out through the reference, so both forms come from one reading of the record.
    human = h.str();
    return out;
}

// The services whose answer is a downloaded message: length counts the
// service byte, the payload holds the rest.
void emitDownload(Context& context, Session& session, bool ok, const DiagReplyRecord& record, const std::string& what)
{
    std::string human;
    // A failed reply shows an empty payload; a length of 5 on success shows 4 payload bytes.
    Json out = recordJson(record, ok ? record.length - 1 : 0, true, human);
    out["ok"] = ok;
    // A false result with no reply code means no answer at all, and failed() throws, picking no
    // connection (2) or refused (3). A false result with a reply code is a refusal by the unit,
    // which is emitted as a result instead of thrown.
    if (!ok && record.replyCode == 0)
        session.failed(what);
    context.emit(out, (ok ? "" : "refused\n") + human);
}

void emitCode(Context& context, Session& session, bool ok, std::int32_t code, const std::string& what)
{
    // Same rule as emitDownload: a zero code with a false result is a link failure, and a nonzero
    // code is a reported refusal.
    if (!ok && code == 0)
        session.failed(what);
    context.emit(Json{{"ok", ok}, {"replyCode", code}},
                 std::string(ok ? "ok" : "refused") + ", reply code " + codeText(code));
}

// One instance backs every diag and kline subcommand, so fields are shared. value serves session
// start, freeze-frame and kline read; bytes serves pids, general and kline write; group serves
// both dtc commands. The defaults here are what --help shows.
struct DiagOptions {
    unsigned mode = 0x81;
    unsigned value = 0;
    std::string keys;
    unsigned status = 0x02;
    unsigned group = 0xFF00;
    unsigned frame = 0;
    unsigned routine = 0;
    unsigned option = 0;
    std::string bytes;
};

void sessionStart(Context& context, const DiagOptions& o)
{
    Session session(context);
    std::int32_t code = 0;
    // The casts narrow to the ranges CLI11 already checked. Because code 0 is passed on as
    // success, emitCode never calls failed() for this request.
    const bool ok = SendStartDiagnostics(static_cast<std::uint8_t>(o.mode), static_cast<std::uint16_t>(o.value), &code);
    // A positive answer without announced frames is a success too.
    emitCode(context, session, ok || code == 0, code, "starting the diagnostic session");
}

void sessionEnd(Context& context)
{
    Session session(context);
    // Reports ok whatever the export returns; only opening the session can fail here.
    SendEndSession();
    context.emit(Json{{"ok", true}}, "session ended");
}

void security(Context& context, const DiagOptions& o)
{
    const auto keys = bytesArgument(o.keys, "--keys");
    // The key count is checked before the session opens, so a wrong count never reaches the
    // device.
    if (keys.size() != 7)
        throw Failure(kUsage, "--keys wants 7 bytes");
    Session session(context);
    std::uint8_t code = 0;
    const bool ok = RequestKeySession(keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], &code);
    emitCode(context, session, ok, code, "the security access");
}

void dtcRead(Context& context, const DiagOptions& o)
{
    Session session(context);
    // make_unique value-initialises the record, so fields the export leaves alone read as 0. A
    // zero replyCode then takes the link-failure path in emitDownload.
    auto record = std::make_unique<DiagReplyRecord>();
    const bool ok =
        SendReadDTCByStatus(static_cast<std::uint8_t>(o.status), static_cast<std::uint16_t>(o.group), record.get());
    emitDownload(context, session, ok, *record, "reading trouble codes");
}

void dtcClear(Context& context, const DiagOptions& o)
{
    Session session(context);
    std::int32_t code = 0;
    const bool ok = SendClearDiagnosticInfo(static_cast<std::uint16_t>(o.group), &code);
    emitCode(context, session, ok, code, "clearing trouble codes");
}

void freezeFrame(Context& context, const DiagOptions& o)
{
    Session session(context);
    auto record = std::make_unique<DiagReplyRecord>();
    const bool ok =
        SendReadFreezeFrameData(static_cast<std::uint8_t>(o.frame), static_cast<std::uint16_t>(o.value), record.get());
    emitDownload(context, session, ok, *record, "reading the freeze frame");
}

void routineStart(Context& context, const DiagOptions& o)
{
    Session session(context);
    std::int32_t code = 0;
    // Printed before the call, so the note about waiting appears while the request is pending.
    if (context.showProgress())
        std::fprintf(stderr, "starting routine 0x%02X (the control unit may ask to wait up to a minute)\n", o.routine);
    SendStartRoutineByLocalID(static_cast<std::uint8_t>(o.routine), static_cast<std::uint8_t>(o.option), &code);
    // The export always reports true; the code tells.
    emitCode(context, session, code == 0, code, "starting the routine");
}

void routineResults(Context& context, const DiagOptions& o)
{
    Session session(context);
    auto record = std::make_unique<DiagReplyRecord>();
    const bool ok = SendReqRoutineResultsByLocalID(static_cast<std::uint8_t>(o.routine), record.get());
    emitDownload(context, session, ok, *record, "requesting the routine results");
}

void pids(Context& context, const DiagOptions& o)
{
    const auto p = bytesArgument(o.bytes, "PIDS");
    // Exactly three bytes, P1 to P3, checked before the device is touched.
    if (p.size() != 3)
        throw Failure(kUsage, "pids wants 3 bytes");
    Session session(context);
    auto record = std::make_unique<DiagReplyRecord>();
    const bool ok = SendRequestPids(p[0], p[1], p[2], record.get());
    emitDownload(context, session, ok, *record, "reading PIDs");
}

void general(Context& context, const DiagOptions& o)
{
    const auto g = bytesArgument(o.bytes, "BYTES");
    if (g.size() != 9)
        throw Failure(kUsage, "general wants 9 bytes (G1 .. G9)");
    Session session(context);
    auto record = std::make_unique<DiagReplyRecord>();
    // The tenth argument is always 0; G1 .. G9 come from the command line in order.
    const bool ok = SendGeneralCmmd(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], 0, record.get());
    std::string human;
    Json out = recordJson(*record, ok ? record->length - 1 : 0, true, human);
    out["ok"] = ok;
    // GetMessageSize is read after the request and reported as frameBytes.
    out["frameBytes"] = GetMessageSize();
    // Only a false result with no reply code and a nonzero frame size counts as a link failure. A
    // false result with no frames is emitted as "no answer frames".
    if (!ok && record->replyCode == 0 && GetMessageSize() != 0)
        session.failed("the general request");
    context.emit(out, (ok ? "" : "no answer frames\n") + human);
}

void klineInit(Context& context)
{
    Session session(context);
    if (!SendInitKLine(0))
        session.failed("initialising the K-Line");
    context.emit(Json{{"ok", true}}, "K-Line initialised");
}

void klineWrite(Context& context, const DiagOptions& o)
{
    const auto data = bytesArgument(o.bytes, "BYTES");
    // At most 124 bytes are allowed, and the count goes out as one byte.
    if (data.size() > 124)
        throw Failure(kUsage, "at most 124 bytes fit into one K-Line write");
    Session session(context);
    std::uint8_t answer = 0;
    const std::uint8_t dummy = 0;
    // An empty write still passes a valid pointer, to the zero dummy byte.
    const bool ok = SendWriteKLine(static_cast<std::uint8_t>(data.size()), &answer, data.empty() ? &dummy : data.data(),
                                   static_cast<int32_t>(data.size()) - 1);
    if (!ok)
        session.failed("writing to the K-Line");
    // The answer byte appears as a number in JSON and as hex in the text.
    context.emit(Json{{"ok", true}, {"answer", answer}}, "written, answer " + codeText(answer));
}

void klineRead(Context& context, const DiagOptions& o)
{
    Session session(context);
    auto record = std::make_unique<DiagReplyRecord>();
    if (!SendReadKLine(static_cast<std::uint8_t>(o.value), record.get()))
        session.failed("reading the K-Line");
    std::string human;
    // The whole record length is shown, clamped by recordJson, with no reply code for K-Line
    // reads.
    context.emit(recordJson(*record, record->length, false, human), human);
}

// Defaults for dash upload. channelId and boxId are the 32-bit identifiers passed to DashOpen, and
// packageSize is handed to planDashUpload.
struct DashOptions {
    std::string file;
    unsigned bus = 1;
    unsigned mode = 0;
    std::uint32_t channelId = 0x18FFD0A0;
    std::uint32_t boxId = 0x18FFD1A0;
    unsigned node = 1;
    std::size_t packageSize = 1022;
};

// The whole calling order: open, handshake, node, begin, packages, end, close.
void dashUpload(Context& context, const DashOptions& o)
{
    // A read that fails half way must not upload the part that came.
    std::string text;
    // Files over the limit fail the read and exit with local I/O (4), like unreadable ones.
    constexpr std::size_t kReadLimit = 64 * 1024 * 1024;  // larger than any configuration the dash takes
    if (corax::files::readSmallFile(o.file, text, nullptr, kReadLimit) != corax::files::ReadResult::Ok)
        throw Failure(kLocalIo, "cannot read " + o.file + " (not a readable file, or larger than a configuration)");
    // The bytes are sent exactly as read, with no text conversion.
    const std::vector<std::uint8_t> configuration(text.begin(), text.end());
    // The plan gives each package an offset, a length and a sum. nullopt, for sizes the dash
    // cannot take, exits with usage (1).
    const auto plan = diagtext::planDashUpload(configuration, o.packageSize);
    if (!plan)
        throw Failure(kUsage, o.file + ": a dash configuration holds 1 to 16,776,960 bytes");

    Session session(context);
    const auto bus = static_cast<std::uint8_t>(o.bus);
    auto progress = [&](const std::string& text) {
        if (context.showProgress())
            std::fprintf(stderr, "\r%-60s", text.c_str());
    };
    // Tells fail whether DashClose is still owed. It is set when DashOpen failed and before the
    // final close, so the channel is never closed twice.
    bool closed = false;
    // Always throws refused (3) with the status in hex; the newline first ends the carriage-return
    // progress line.
    auto fail = [&](const std::string& what, std::uint8_t status) {
        if (!closed)
            DashClose(bus);
        if (context.showProgress())
            std::fprintf(stderr, "\n");
        throw Failure(kRefused, "dash " + what + " failed (status " + codeText(status) + ")");
    };

    progress("opening the dash channel");
    if (!DashOpen(bus, static_cast<std::uint8_t>(o.mode), o.channelId, o.boxId)) {
        closed = true;
        session.failed("opening the dash channel");
    }
    std::uint8_t status = 0;
    std::uint8_t identity[3] = {};
    progress("looking for the dash");
    // identity, filled by the handshake call, is handed to SetNodeID and shown in the result.
    if (!Handshake(&status, identity, 0))
        fail("handshake", status);
    if (!SetNodeID(static_cast<std::uint8_t>(o.node), identity, 0, &status))
        fail("node assignment", status);
    // A copy passed by pointer through every later call; its value after the upload is what the
    // result reports as node.
    std::uint8_t node = static_cast<std::uint8_t>(o.node);
    if (!BeginConfiguration(&node, static_cast<std::uint32_t>(configuration.size()), &status))
        fail("begin configuration", status);
    for (std::size_t p = 0; p < plan->size(); ++p) {
        const auto& package = (*plan)[p];
        // The package index is sent as one byte.
        const auto number = static_cast<std::uint8_t>(p);
        progress("package " + std::to_string(p + 1) + " of " + std::to_string(plan->size()));
        if (!StartNewPackage(&node, number, package.length, &status))
            fail("package " + std::to_string(p) + " start", status);
        // Data go out seven bytes at a time, with the last piece zero-padded, so a 20-byte package
        // sends 7, 7 and 6 bytes plus one zero.
        for (std::size_t i = 0; i < package.length; i += 7) {
            std::uint8_t seven[7] = {};
            const std::size_t n = std::min<std::size_t>(7, package.length - i);
            std::copy_n(configuration.begin() + static_cast<std::ptrdiff_t>(package.offset + i), n, seven);
            if (!SendConfigurationMsg(seven, 6, &status, &node))
                fail("package " + std::to_string(p) + " data", status);
            // Checked after every piece, so Ctrl-C stops the upload within one message and still
            // closes the channel through fail.
            if (Session::interrupted())
                fail("upload (interrupted)", status);
        }
        // EndPackage gives no status, so its failure reports status 0x0.
        if (!EndPackage(&node, number, package.sum, 0))
            fail("package " + std::to_string(p) + " end", 0);
    }
    if (!EndConfiguration(&node, &status))
        fail("end configuration", status);
    closed = true;
    // A failed close does not fail the upload; it shows as closed: false in the result.
    const bool closedOk = DashClose(bus) != 0;
    if (context.showProgress())
        std::fprintf(stderr, "\n");
    context.emit(Json{{"ok", true},
                      {"bytes", configuration.size()},
                      {"packages", plan->size()},
                      {"identity", hex(identity, 3)},
                      {"node", node},
                      {"closed", closedOk}},
                 "uploaded " + std::to_string(configuration.size()) + " bytes in " + std::to_string(plan->size()) +
                     " packages to the dash " + hex(identity, 3) + " (node " + std::to_string(node) + ")");
}

// Help shows the default. byteOption allows 0 to 255 and wordOption 0 to 65535; values outside
// these ranges are usage errors before any callback runs.
CLI::Option* byteOption(CLI::App* app, const std::string& name, unsigned& value, const std::string& help)
{
    return app->add_option(name, value, help)->capture_default_str()->check(CLI::Range(0, 255));
}
CLI::Option* wordOption(CLI::App* app, const std::string& name, unsigned& value, const std::string& help)
{
    return app->add_option(name, value, help)->capture_default_str()->check(CLI::Range(0, 65535));
}

// Order 50 among the registrations. The options live in a shared_ptr captured by each callback,
// because CLI11 writes into them at parse time, after this lambda has returned. context is
// captured by reference.
const Registration registration(50, [](CLI::App& app, Context& context) {
    auto o = std::make_shared<DiagOptions>();
    auto* diag = app.add_subcommand("diag", "diagnostic services of a vehicle's control unit, through the logger");
    diag->require_subcommand(1);

    auto* session = diag->add_subcommand("session", "start or end a diagnostic session");
    session->require_subcommand(1);
    auto* start = session->add_subcommand("start", "start diagnostic session");
    byteOption(start, "--mode", o->mode, "session mode");
    wordOption(start, "--value", o->value, "16-bit session value");
    start->callback([&context, o] { run(context, [&] { sessionStart(context, *o); }); });
    session->add_subcommand("end", "end the session")->callback([&context] {
        run(context, [&] { sessionEnd(context); });
    });

    auto* sec = diag->add_subcommand("security", "security access with seven key bytes");
    sec->add_option("--keys", o->keys, "K1 .. K7 as hex bytes")->required();
    sec->callback([&context, o] { run(context, [&] { security(context, *o); }); });

    auto* dtc = diag->add_subcommand("dtc", "trouble codes");
    dtc->require_subcommand(1);
    auto* read = dtc->add_subcommand("read", "read trouble codes by status");
    byteOption(read, "--status", o->status, "status mask");
    wordOption(read, "--group", o->group, "16-bit group");
    read->callback([&context, o] { run(context, [&] { dtcRead(context, *o); }); });
    auto* clear = dtc->add_subcommand("clear", "clear diagnostic information");
    wordOption(clear, "--group", o->group, "16-bit group");
    clear->callback([&context, o] { run(context, [&] { dtcClear(context, *o); }); });

    auto* freeze = diag->add_subcommand("freeze-frame", "read freeze frame data");
    byteOption(freeze, "--frame", o->frame, "freeze frame number");
    wordOption(freeze, "--value", o->value, "16-bit value (e.g. the trouble code)");
    freeze->callback([&context, o] { run(context, [&] { freezeFrame(context, *o); }); });

    auto* routine = diag->add_subcommand("routine", "routines by local identifier");
    routine->require_subcommand(1);
    auto* rstart = routine->add_subcommand("start", "start a routine (repeats while the unit asks to wait)");
    byteOption(rstart, "--routine", o->routine, "routine identifier")->required();
    byteOption(rstart, "--option", o->option, "option byte");
    rstart->callback([&context, o] { run(context, [&] { routineStart(context, *o); }); });
    auto* results = routine->add_subcommand("results", "request a routine's results");
    byteOption(results, "--routine", o->routine, "routine identifier")->required();
    results->callback([&context, o] { run(context, [&] { routineResults(context, *o); }); });

    auto* pidsCommand = diag->add_subcommand("pids", "read parameter identifiers");
    pidsCommand->add_option("PIDS", o->bytes, "three bytes P1 P2 P3, hex")->required();
    pidsCommand->callback([&context, o] { run(context, [&] { pids(context, *o); }); });

    auto* generalCommand = diag->add_subcommand("general", "the raw general request 5C G1 .. G9");
    generalCommand->add_option("BYTES", o->bytes, "nine bytes G1 .. G9, hex")->required();
    generalCommand->callback([&context, o] { run(context, [&] { general(context, *o); }); });

    auto* kline = app.add_subcommand("kline", "the logger's K-Line: init, write, read");
    kline->require_subcommand(1);
    kline->add_subcommand("init", "initialise the line")->callback([&context] {
        run(context, [&] { klineInit(context); });
    });
    auto* write = kline->add_subcommand("write", "write bytes and show the answer byte");
    write->add_option("BYTES", o->bytes, "hex bytes to write")->required();
    write->callback([&context, o] { run(context, [&] { klineWrite(context, *o); }); });
    auto* kread = kline->add_subcommand("read", "read what the vehicle answered");
    byteOption(kread, "--arg", o->value, "argument byte of the read");
    kread->callback([&context, o] { run(context, [&] { klineRead(context, *o); }); });

    // A separate options block, so dash upload defaults are not shared with the diag fields.
    auto d = std::make_shared<DashOptions>();
    auto* dash = app.add_subcommand("dash", "a dash display on the logger's CAN bus");
    dash->require_subcommand(1);
    auto* upload =
        dash->add_subcommand("upload", "upload a configuration file (open, handshake, node, packages, close)");
    upload->add_option("FILE", d->file, "configuration file (its bytes are sent as they are)")->required();
    byteOption(upload, "--bus", d->bus, "the logger's CAN bus");
    byteOption(upload, "--mode", d->mode, "channel mode byte");
    upload->add_option("--channel-id", d->channelId, "32-bit identifier of the channel set-up")->capture_default_str();
    upload->add_option("--box-id", d->boxId, "32-bit identifier of the box definition")->capture_default_str();
    byteOption(upload, "--node", d->node, "node number given to the dash");
    // capture_default_str puts 1022 into the help, and the range check rejects 0.
    upload->add_option("--package-size", d->packageSize, "bytes per package (grown when more than 256 are needed)")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    upload->callback([&context, d] { run(context, [&] { dashUpload(context, *d); }); });
});

}  // namespace
}  // namespace coraxctl::diag_commands

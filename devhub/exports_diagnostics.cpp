// C exports of the diagnostic services, the K-Line pass-through, the CAN
// signal exports and the dash configuration. Argument conversion and
// exception catching only; devhub/diagnostics does the work.
#include <array>
#include <span>

#include "devhub.h"
#include "devhub_diagnostics.h"
#include "diagnostics/dash.hpp"
#include "diagnostics/engine_link.hpp"
#include "diagnostics/services.hpp"
#include "engine/device.hpp"

namespace {

namespace diag = corax::devhub::diag;
using corax::devhub::TFormSerialCommunication;
using corax::devhub::diag::DiagLink;

// Maps the services' bool results onto the 0 and 1 the C interface returns.
uint8_t flag(bool value) { return value ? 1 : 0; }

// Runs `action` with the engine's link; false without an engine or on any error.
template <typename Action>
uint8_t onLink(Action&& action) noexcept
{
    // The engine is looked up again on every call, and noexcept together with catch (...) keeps
    // any exception from crossing the C boundary. Exceptions from linkFor and from the action both
    // become 0.
    try {
        TFormSerialCommunication* engine = corax::devhub::currentEngine();
        if (engine == nullptr) {
            return 0;
        }
        // A fresh DiagLink is built from the engine for each call. The action gets both the link
        // and the engine, which the dash exports need for their session.
        DiagLink link = diag::linkFor(*engine);
        return flag(action(link, *engine));
    } catch (...) {
        return 0;
    }
}

// A host byte array: address and highest index. Empty span for a count of
// 0 (highest index -1); nullopt-like failure is signalled by `valid`.
struct HostArray {
    // A default-built HostArray has an empty span and valid false, which is exactly what the
    // rejecting return in hostArray produces.
    std::span<const uint8_t> bytes;
    bool valid = false;
};
HostArray hostArray(const uint8_t* data, int32_t highIndex)
{
    // Three cases. highIndex -1 is a valid empty array whatever data points to, even null. Any
    // index below -1 is rejected. A null pointer with an index of 0 or more is rejected.
    if (highIndex < -1 || (data == nullptr && highIndex >= 0)) {
        return {};
    }
    // Because highIndex is at least -1 here, highIndex + 1 is never negative before the cast; for
    // example, highIndex 3 spans four bytes.
    return {std::span<const uint8_t>(data, static_cast<std::size_t>(highIndex + 1)), true};
}

}  // namespace

extern "C" {

// ---- Sessions, security and control ----

CORAX_API uint8_t SendStartDiagnostics(uint8_t mode, uint16_t value, int32_t* code)
{
    // The out-pointer is checked before onLink, so a missing pointer returns 0 without an engine
    // lookup or any exchange.
    if (code == nullptr) {
        return 0;
    }
    // The unused auto& parameter takes the engine that onLink always passes, and the lambda
    // ignores it.
    return onLink([&](DiagLink& link, auto&) { return diag::startDiagnostics(link, mode, value, *code); });
}

CORAX_API uint8_t SendEndSession(void)
{
    return onLink([&](DiagLink& link, auto&) { return diag::endSession(link); });
}

CORAX_API uint8_t RequestKeySession(uint8_t k1, uint8_t k2, uint8_t k3, uint8_t k4, uint8_t k5, uint8_t k6, uint8_t k7,
                                    uint8_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    // The seven key bytes are packed in argument order, with k1 at index 0.
    const std::array<uint8_t, 7> keys{k1, k2, k3, k4, k5, k6, k7};
    return onLink([&](DiagLink& link, auto&) { return diag::requestKeySession(link, keys, *code); });
}

CORAX_API uint8_t DiagnosticCommand(uint16_t value, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4)
{
    const std::array<uint8_t, 4> bytes{b1, b2, b3, b4};
    // The four bytes keep their argument order, and value is passed beside them, not inside the
    // array.
    return onLink([&](DiagLink& link, auto&) { return diag::diagnosticCommand(link, value, bytes); });
}

CORAX_API uint8_t SetFlowControlIdent(uint32_t identifier)
{
    return onLink([&](DiagLink& link, auto&) { return diag::setFlowControlIdent(link, identifier); });
}

// ---- Trouble codes and freeze frames ----

CORAX_API uint8_t SendReadDTCByStatus(uint8_t status, uint16_t group, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // status and group pass through unchanged; the reply lands in the caller's record through the
    // reference.
    return onLink([&](DiagLink& link, auto&) { return diag::readDtcByStatus(link, status, group, *record); });
}

CORAX_API uint8_t SendReadFreezeFrameData(uint8_t frame, uint16_t value, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::readFreezeFrameData(link, frame, value, *record); });
}

CORAX_API uint8_t SendClearDiagnosticInfo(uint16_t group, int32_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::clearDiagnosticInfo(link, group, *code); });
}

CORAX_API uint8_t SendGetDTCEvents(uint8_t kind, uint16_t value, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::getDtcEvents(link, kind, value, *record); });
}

// ---- Parameter identifiers ----

CORAX_API uint8_t SendRequestPids(uint8_t p1, uint8_t p2, uint8_t p3, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The three PIDs are packed in argument order, with p1 first.
    const std::array<uint8_t, 3> pids{p1, p2, p3};
    return onLink([&](DiagLink& link, auto&) { return diag::requestPids(link, pids, *record); });
}

CORAX_API uint8_t SendAddNewPid(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, int32_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    // The six bytes form one PID entry in argument order, and code receives the service's result
    // code.
    const std::array<uint8_t, 6> pid{p1, p2, p3, p4, p5, p6};
    return onLink([&](DiagLink& link, auto&) { return diag::addNewPid(link, pid, *code); });
}

CORAX_API uint8_t SendClearPids(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7,
                                uint8_t p8, uint8_t p9, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The nine PIDs are packed in argument order, with p1 at index 0.
    const std::array<uint8_t, 9> pids{p1, p2, p3, p4, p5, p6, p7, p8, p9};
    return onLink([&](DiagLink& link, auto&) { return diag::clearPids(link, pids, *record); });
}

// ---- Data identifiers ----

CORAX_API uint8_t ReadDataByPeriodicDataIdent(const uint8_t* data, int32_t highIndex)
{
    // highIndex -1 gives a valid empty span, so the service is still called with no identifiers.
    const HostArray array = hostArray(data, highIndex);
    if (!array.valid) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::readDataByPeriodicDataIdent(link, array.bytes); });
}

CORAX_API uint8_t DynamicDefineDataIdent(const uint8_t* data, int32_t highIndex)
{
    const HostArray array = hostArray(data, highIndex);
    if (!array.valid) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::dynamicDefineDataIdent(link, array.bytes); });
}

CORAX_API uint8_t WriteDataByCommonID(const uint8_t* data, int32_t highIndex, uint8_t* code)
{
    const HostArray array = hostArray(data, highIndex);
    // An invalid array and a null code both give 0 before any engine lookup.
    if (!array.valid || code == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::writeDataByCommonId(link, array.bytes, *code); });
}

CORAX_API uint8_t RequestMode23(const uint8_t* data, int32_t highIndex, struct DiagReplyRecord* record)
{
    const HostArray array = hostArray(data, highIndex);
    if (!array.valid || record == nullptr) {
        return 0;
    }
    // The request bytes come from the host array, and the reply goes into the caller's record.
    return onLink([&](DiagLink& link, auto&) { return diag::requestMode23(link, array.bytes, *record); });
}

// ---- Routines ----

CORAX_API uint8_t SendStartRoutineByLocalID(uint8_t routine, uint8_t option, int32_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::startRoutineByLocalId(link, routine, option, *code); });
}

CORAX_API uint8_t SendReqRoutineResultsByLocalID(uint8_t routine, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::requestRoutineResults(link, routine, *record); });
}

CORAX_API uint8_t ActivateECUSoftware(int32_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::activateEcuSoftware(link, *code); });
}

// ---- Memory transfer and flashing ----

CORAX_API uint8_t RequestDownloadAddress(uint8_t a, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint8_t b)
{
    // The four words keep their argument order; a and b travel separately on either side of them.
    const std::array<uint16_t, 4> words{w1, w2, w3, w4};
    return onLink([&](DiagLink& link, auto&) { return diag::requestDownloadAddress(link, a, words, b); });
}

CORAX_API uint8_t DownloadData(uint8_t /*unused*/, uint8_t a, uint8_t n, const uint8_t* block, uint8_t* code)
{
    if (block == nullptr || code == nullptr) {
        return 0;
    }
    // The block must always hold kDownloadBlockSize bytes, whatever n says; n is passed to
    // downloadData on its own, next to the full-size span.
    const std::span<const uint8_t, diag::kDownloadBlockSize> data(block, diag::kDownloadBlockSize);
    return onLink([&](DiagLink& link, auto&) { return diag::downloadData(link, a, n, data, *code); });
}

CORAX_API uint8_t RequestEndDownloadBlock(uint8_t /*unused*/)
{
    return onLink([&](DiagLink& link, auto&) { return diag::requestEndDownloadBlock(link); });
}

CORAX_API uint8_t RequestTransferExit(void)
{
    return onLink([&](DiagLink& link, auto&) { return diag::requestTransferExit(link); });
}

CORAX_API uint8_t RequestCalcChecksum(uint8_t a, uint8_t b, uint8_t c, uint16_t w)
{
    const std::array<uint8_t, 3> bytes{a, b, c};
    return onLink([&](DiagLink& link, auto&) { return diag::requestCalcChecksum(link, bytes, w); });
}

CORAX_API uint8_t RequestUpLoad(uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint8_t a, int32_t* code)
{
    if (code == nullptr) {
        return 0;
    }
    const std::array<uint16_t, 4> words{w1, w2, w3, w4};
    // The words keep their argument order, and the result code is written through code.
    return onLink([&](DiagLink& link, auto&) { return diag::requestUpLoad(link, words, a, *code); });
}

CORAX_API uint8_t SendReqUploadBuffer(struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::requestUploadBuffer(link, *record); });
}

CORAX_API uint8_t RequestUploadData(uint8_t kind, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::requestUploadData(link, kind, *record); });
}

CORAX_API uint8_t RequestFlash(uint8_t a, uint8_t b, uint8_t c, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::requestFlash(link, a, b, c, *record); });
}

// ---- General request ----

CORAX_API uint8_t SendGeneralCmmd(uint8_t g1, uint8_t g2, uint8_t g3, uint8_t g4, uint8_t g5, uint8_t g6, uint8_t g7,
                                  uint8_t g8, uint8_t g9, int32_t /*unused*/, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    // The nine general bytes are packed in argument order, and the int32 argument is ignored.
    const std::array<uint8_t, 9> g{g1, g2, g3, g4, g5, g6, g7, g8, g9};
    return onLink([&](DiagLink& link, auto&) { return diag::generalCommand(link, g, *record); });
}

// ---- K-Line ----

CORAX_API uint8_t SendInitKLine(uint8_t /*unused*/)
{
    return onLink([&](DiagLink& link, auto&) { return diag::initKLine(link); });
}

CORAX_API uint8_t SendWriteKLine(uint8_t n, uint8_t* answer, const uint8_t* data, int32_t highIndex)
{
    // An empty array (highIndex -1) is allowed, but answer must be present because writeKLine
    // writes through it.
    const HostArray array = hostArray(data, highIndex);
    if (!array.valid || answer == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::writeKLine(link, n, array.bytes, *answer); });
}

CORAX_API uint8_t SendReadKLine(uint8_t b, struct DiagReplyRecord* record)
{
    if (record == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::readKLine(link, b, *record); });
}

// ---- CAN signal exports: no effect ----

CORAX_API uint8_t SetCANSignalRate(int32_t /*a*/, int32_t /*b*/) { return 0; }
// Like SetCANSignalRate, this returns 0 without an engine lookup, so the host always sees failure.
CORAX_API uint8_t SendStopCANSignal(int32_t /*a*/, int32_t /*b*/) { return 0; }
// It returns 0 without an engine lookup, whatever is passed in.
CORAX_API uint8_t SendCanTraceCallBack(int32_t /*a*/) { return 0; }

// ---- Dash ----

CORAX_API uint8_t DashOpen(uint8_t bus, uint8_t mode, uint32_t i1, uint32_t i2)
{
    return onLink([&](DiagLink& link, TFormSerialCommunication& engine) {
        // The dash session is fetched from the engine inside the action, which is why this lambda
        // names the engine parameter instead of ignoring it.
        diag::DashSession session = diag::dashSessionFor(engine);
        return diag::dashOpen(link, session, bus, mode, i1, i2);
    });
}

CORAX_API uint8_t Handshake(uint8_t* status, uint8_t* identity, int32_t /*unused*/)
{
    if (status == nullptr || identity == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, TFormSerialCommunication& engine) {
        // found starts zeroed, and it is copied into identity whether or not the handshake
        // succeeds, so a failed handshake writes zeros. identity must hold all of DashIdentity.
        diag::DashIdentity found{};
        diag::DashSession session = diag::dashSessionFor(engine);
        const bool ok = diag::dashHandshake(link, session, *status, found);
        std::copy(found.begin(), found.end(), identity);
        return ok;
    });
}

CORAX_API uint8_t SetNodeID(uint8_t node, uint8_t* identity, int32_t /*unused*/, uint8_t* status)
{
    if (identity == nullptr || status == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) {
        // identity is in and out. The first three bytes are read in, and after the call the whole
        // id is copied back, even on failure.
        diag::DashIdentity id{identity[0], identity[1], identity[2]};
        const bool ok = diag::dashSetNodeId(link, node, id, *status);
        std::copy(id.begin(), id.end(), identity);
        return ok;
    });
}

CORAX_API uint8_t BeginConfiguration(uint8_t* node, uint32_t size, uint8_t* status)
{
    if (node == nullptr || status == nullptr) {
        return 0;
    }
    // node is passed by reference, so the service can work on the caller's byte, and status is
    // written the same way.
    return onLink([&](DiagLink& link, auto&) { return diag::dashBeginConfiguration(link, *node, size, *status); });
}

CORAX_API uint8_t StartNewPackage(uint8_t* node, uint8_t package, uint16_t length, uint8_t* status)
{
    if (node == nullptr || status == nullptr) {
        return 0;
    }
    return onLink(
        [&](DiagLink& link, auto&) { return diag::dashStartNewPackage(link, *node, package, length, *status); });
}

CORAX_API uint8_t SendConfigurationMsg(const uint8_t* data, int32_t highIndex, uint8_t* status, uint8_t* node)
{
    // The frame carries exactly seven data bytes; a shorter array would be read past.
    if (data == nullptr || highIndex < 6 || status == nullptr || node == nullptr) {
        return 0;
    }
    // Exactly seven bytes are spanned; with highIndex 10, bytes 7 to 10 are ignored.
    const std::span<const uint8_t, 7> seven(data, 7);
    return onLink([&](DiagLink& link, auto&) { return diag::dashSendData(link, seven, *status, *node); });
}

CORAX_API uint8_t EndPackage(uint8_t* node, uint8_t package, uint16_t sum, uint8_t /*status*/)
{
    if (node == nullptr) {
        return 0;
    }
    // The status argument is ignored; only node, package and sum reach dashEndPackage.
    return onLink([&](DiagLink& link, auto&) { return diag::dashEndPackage(link, *node, package, sum); });
}

CORAX_API uint8_t EndConfiguration(uint8_t* node, uint8_t* status)
{
    if (node == nullptr || status == nullptr) {
        return 0;
    }
    return onLink([&](DiagLink& link, auto&) { return diag::dashEndConfiguration(link, *node, *status); });
}

CORAX_API uint8_t DashClose(uint8_t bus)
{
    return onLink([&](DiagLink& link, TFormSerialCommunication& engine) {
        // The session from dashSessionFor is passed straight in, without the named local the other
        // dash exports use.
        return diag::dashClose(link, diag::dashSessionFor(engine), bus);
    });
}

}  // extern "C"

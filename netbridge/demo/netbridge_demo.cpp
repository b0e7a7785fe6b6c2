// netbridge-demo --relay ADDR:PORT [--logger NAME] [--proxy ADDR:PORT]
//
// Asks a LiveSpool relay which loggers it knows, joins one (the named one or
// the first listed), reads its firmware version and its ping status, and
// prints all of it. Uses nothing but netbridge.h.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netbridge.h"

namespace {

// Filled by onLogger; main reads it only after TCPDiscovery returns, both to print the list and to
// pick a default logger.
std::vector<DiscoveryRecord> found;

void onLogger(DiscoveryRecord record) { found.push_back(record); }

bool splitAddress(const std::string& text, std::string& address, std::string& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The port must be digits only and at most five of them, which keeps the later std::stoi from
    // throwing.
    return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

// One request and its reply; the logger's status replies (04 40 state ack)
// are pinged until the data reply comes, as devhub does.
int exchange(const std::vector<std::uint8_t>& request, std::array<std::uint8_t, 512>& reply)
{
    if (TCPWrite(2, static_cast<int32_t>(request.size()), request.data(), 0) < 0)
        return -1;
    const std::array<std::uint8_t, 3> ping{0x03, 0x40, 0x40};
    // Allows at most 20 reads; if every one is a status reply, the exchange fails with -1.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int32_t count = TCPRead(0, 5000, 512, reply.data(), static_cast<int32_t>(reply.size()));
        // A read shorter than four bytes counts as failure, which includes negative error results.
        if (count < 4)
            return -1;
        // A status reply is exactly four bytes with 0x40 second. For a ping request (second byte
        // 0x40) that reply is the answer and is returned at once.
        const bool status = count == 4 && reply[1] == 0x40;
        if (!status || request[1] == 0x40)
            return count;
        if (TCPWrite(2, 3, ping.data(), 0) < 0)
            return -1;
    }
    return -1;
}

int usage()
{
    std::fprintf(stderr, "usage: netbridge-demo --relay ADDR:PORT [--logger NAME] [--proxy ADDR:PORT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string relay, logger, proxy;
    // Every option needs a value after it; an option with no value, or an unknown option, ends in
    // usage().
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (option == "--relay")
            relay = argv[++i];
        else if (option == "--logger")
            logger = argv[++i];
        else if (option == "--proxy")
            proxy = argv[++i];
        else
            return usage();
    }
    // "0" is the text that discover takes as no proxy, so these defaults keep discovery direct
    // unless --proxy was given.
    std::string address, port, proxyAddress = "0", proxyPort = "0";
    if (!splitAddress(relay, address, port) || (!proxy.empty() && !splitAddress(proxy, proxyAddress, proxyPort)))
        return usage();
    const int32_t serverPort = std::stoi(port);

    TCPSendCallBackInfo(onLogger);
    TCPDisconnect();
    const unsigned listed = TCPDiscovery(serverPort, address.c_str(), proxyAddress.c_str(), proxyPort.c_str());
    std::printf("Loggers on %s:%s: %u\n", address.c_str(), port.c_str(), listed);
    for (const auto& record : found)
        std::printf("  id %d  %s\n", record.id, record.name);
    if (logger.empty()) {
        if (found.empty()) {
            std::fprintf(stderr, "netbridge-demo: the relay knows no logger\n");
            return 1;
        }
        logger = found.front().name;
    }

    // connect uses a proxy only with a non-zero port, so 0 here joins directly.
    const int32_t viaProxyPort = proxy.empty() ? 0 : std::stoi(proxyPort);
    if (!TCPConnect(logger.c_str(), serverPort, address.c_str(), proxy.empty() ? "" : proxyAddress.c_str(),
                    viaProxyPort)) {
        std::fprintf(stderr, "netbridge-demo: the relay did not join %s\n", logger.c_str());
        return 1;
    }
    std::printf("Joined %s\n", logger.c_str());

    int result = 0;
    std::array<std::uint8_t, 512> reply{};
    // Firmware version: DC 00, the text from R[2] on.
    int32_t count = exchange({0x04, 0xDC, 0x00, 0xDC}, reply);
    // The reply must echo 0xDC in its second byte and carry at least one text byte.
    if (count > 2 && reply[1] == 0xDC) {
        const auto text = reinterpret_cast<const char*>(reply.data() + 2);
        // strnlen stops at count - 2, so text without a terminator is not read past the bytes
        // received.
        std::printf("Firmware version: %.*s\n", static_cast<int>(strnlen(text, static_cast<std::size_t>(count - 2))),
                    text);
    } else {
        std::fprintf(stderr, "netbridge-demo: no firmware version reply\n");
        result = 1;
    }
    // Ping: a status reply 04 40 state ack.
    count = exchange({0x03, 0x40, 0x40}, reply);
    if (count == 4 && reply[1] == 0x40) {
        std::printf("Ping status: state 0x%02X, acknowledge 0x%02X\n", reply[2], reply[3]);
    } else {
        std::fprintf(stderr, "netbridge-demo: no ping status\n");
        result = 1;
    }
    std::printf("Link %s\n", TCPSetInterface() ? "alive" : "lost");
    TCPDisconnect();
    return result;
}

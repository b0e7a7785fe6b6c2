// Feeds arbitrary bytes to the relay's first-line handling: cutting lines and
// telling requests apart must stay inside the input and only accept names the
// relay can list back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay_protocol.hpp"

using namespace corax::sim::relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto scan = scanLine(rest);
        if (scan.kind != LineScan::Kind::Line)
            break;
        if (scan.consumed == 0 || scan.consumed > rest.size() || scan.line.size() > kMaxLineLength ||
            scan.line.data() != rest.data())
            std::abort();
        const auto request = parseRequest(scan.line);
        if (request.kind == Request::Kind::Register || request.kind == Request::Kind::Connect) {
            if (!validName(request.name) || request.name.find_first_of(" \r\n") != std::string::npos)
                std::abort();
            const ListedLogger listed{1, request.name};
            const auto reply = listReply({&listed, 1});
            if (!reply.ends_with(request.name + "\r\n"))
                std::abort();
        }
        // With a secret, only a line ending in it is read as a request, and
        // then as the same request as without the secret.
        const auto keyed = parseRequest(scan.line, "k3y");
        if (keyed.kind != Request::Kind::Forbidden) {
            if (!scan.line.ends_with(" k3y"))
                std::abort();
            const auto plain = parseRequest(scan.line.substr(0, scan.line.size() - 4));
            if (plain.kind != keyed.kind || plain.name != keyed.name)
                std::abort();
        }
        rest.remove_prefix(scan.consumed);
    }
    return 0;
}

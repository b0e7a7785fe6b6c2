// Loads the gprs library, starts its server with the accepting thread
// waiting for a silent peer's first message, then exits: the library's
// clean-up must run without a crash. Exit code 0 when all went well.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    void* handle = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return 3;
    const auto connect = reinterpret_cast<int32_t (*)(int32_t)>(::dlsym(handle, "GPRSConnect"));
    if (!connect)
        return 4;
    const int port = std::stoi(argv[2]);
    connect(port);
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 5;
    std::exit(0);  // the accepting thread is blocked waiting for the peer
}

// A logger registered at the relay and a PC joined to it, as most relay
// tests need them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "relay/raw_client.hpp"
#include "relay_server.hpp"

namespace corax::test {

// A logger connection registered under `name`.
inline std::unique_ptr<RawClient> registerLogger(sim::RelayServer& relay, const std::string& name,
                                                 const char* source = nullptr)
{
    auto logger = std::make_unique<RawClient>(relay.port(), source);
    logger->send("REGISTER " + name + "\r\n");
    EXPECT_EQ(logger->readLine(), "200 REGISTERED " + name);
    return logger;
}

inline std::unique_ptr<RawClient> connectPc(sim::RelayServer& relay, const std::string& name)
{
    auto pc = std::make_unique<RawClient>(relay.port());
    pc->send("CONNECT " + name + "\r\n");
    EXPECT_EQ(pc->readLine(), "200 CONNECTED " + name);
    return pc;
}

}  // namespace corax::test

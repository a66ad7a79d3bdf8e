// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "servers/jackclients.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

// A file standing for the server's socket: what the clients go by is only
// whether it is there and which file it is.
class JackClientsTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("zandrel-jackclients-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        socket_ = folder_ / "jack_default_0_0";
        startServer();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

public:
    void startServer() const { std::ofstream(socket_) << "server"; }
    void stopServer() const { std::filesystem::remove(socket_); }
    // A new socket in the old one's place, as a server that starts again
    // makes: another file, whatever the file system's clock and inodes.
    void restartServer() const
    {
        const std::filesystem::path next = socket_.string() + ".new";
        std::ofstream(next) << "server";
        std::filesystem::rename(next, socket_);
    }
    // Whether a client is let open, and it then opens.
    static bool opens(servers::JackClients& clients, servers::JackClientHold& hold)
    {
        bool called = false;
        hold = clients.open([&called] { called = true; });
        EXPECT_EQ(called, static_cast<bool>(hold));
        return called;
    }

protected:
    std::filesystem::path folder_;
    std::filesystem::path socket_;
};

TEST_F(JackClientsTest, ClientsOfTheServerThereOpenBesideEachOther)
{
    servers::JackClients clients(socket_);
    servers::JackClientHold output;
    servers::JackClientHold input;
    EXPECT_TRUE(opens(clients, output));
    EXPECT_TRUE(opens(clients, input));
}

// A client opened once its server went would have libjack free the others.
TEST_F(JackClientsTest, NoneOpensWhileOneFromAServerThatWentIsHeld)
{
    struct Case {
        const char* what;
        void (JackClientsTest::*change)() const;
    };
    for (const Case c :
         {Case{"stopped", &JackClientsTest::stopServer}, Case{"restarted", &JackClientsTest::restartServer}}) {
        SCOPED_TRACE(c.what);
        servers::JackClients clients(socket_);
        servers::JackClientHold stream;
        ASSERT_TRUE(opens(clients, stream));
        (this->*c.change)();
        servers::JackClientHold port;
        EXPECT_FALSE(opens(clients, port));
        stream = {};
        EXPECT_TRUE(opens(clients, port));
        startServer();
    }
}

TEST_F(JackClientsTest, AServerToldToBeGoingTakesNoClientUntilItsSocketIsReplaced)
{
    servers::JackClients clients(socket_);
    {
        servers::JackClientHold stream;
        ASSERT_TRUE(opens(clients, stream));
        clients.serverWent();
        servers::JackClientHold port;
        EXPECT_FALSE(opens(clients, port));
    }
    servers::JackClientHold port;
    EXPECT_FALSE(opens(clients, port)) << "none left, but the socket is still the stopping server's";
    restartServer();
    EXPECT_TRUE(opens(clients, port));
}

TEST_F(JackClientsTest, ANewHoldLetsGoOfTheOneItReplaces)
{
    servers::JackClients clients(socket_);
    servers::JackClientHold hold;
    ASSERT_TRUE(opens(clients, hold));
    restartServer();
    servers::JackClientHold moved = std::move(hold);
    moved = {};
    EXPECT_TRUE(opens(clients, hold));
}

} // namespace

// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "servers/serverplaces.h"
#include "servers/serverwatch.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace {

using servers::Server;

struct PlacesCase {
    std::map<std::string, std::string> environment;
    Server server;
    std::string expected;
};

// Names each case in the test list by what it expects, not by its bytes.
void PrintTo(const PlacesCase& c, std::ostream* os)
{
    constexpr std::array<const char*, servers::ServerCount> Names = {"PipeWire", "PulseAudio", "JACK", "sequencer"};
    *os << Names.at(static_cast<std::size_t>(c.server)) << ": " << (c.expected.empty() ? "none" : c.expected);
}

class PlacesTest : public testing::TestWithParam<PlacesCase> {};

TEST_P(PlacesTest, FindsTheSocketAsTheClientLibraryDoes)
{
    const PlacesCase& c = GetParam();
    const servers::Environment environment = [&c](const char* name) -> const char* {
        const auto found = c.environment.find(name);
        return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(servers::serverPlaces(environment, 1000).of(c.server).string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PlacesTest,
    testing::Values(
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, Server::PipeWire, "/run/user/1000/pipewire-0"},
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_RUNTIME_DIR", "/run/pw"}},
                   Server::PipeWire,
                   "/run/pw/pipewire-0"},
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "pipewire-1"}},
                   Server::PipeWire,
                   "/run/user/1000/pipewire-1"},
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "/tmp/desk/pipewire-0"}},
                   Server::PipeWire,
                   "/tmp/desk/pipewire-0"},
        PlacesCase{{}, Server::PipeWire, ""},
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, Server::PulseAudio, "/run/user/1000/pulse/native"},
        PlacesCase{{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PULSE_RUNTIME_PATH", "/tmp/pulse"}},
                   Server::PulseAudio,
                   "/tmp/pulse/native"},
        PlacesCase{{{"PULSE_SERVER", "unix:/tmp/desk/native"}}, Server::PulseAudio, "/tmp/desk/native"},
        PlacesCase{{{"PULSE_SERVER", "/tmp/desk/native tcp:elsewhere"}}, Server::PulseAudio, "/tmp/desk/native"},
        PlacesCase{
            {{"PULSE_SERVER", "tcp:elsewhere:4713"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, Server::PulseAudio, ""},
        PlacesCase{{}, Server::Jack, "/dev/shm/jack_default_1000_0"},
        PlacesCase{{{"JACK_DEFAULT_SERVER", "studio"}}, Server::Jack, "/dev/shm/jack_studio_1000_0"},
        PlacesCase{{}, Server::Sequencer, "/dev/snd/seq"}));

// A server's socket of the test's own, in a folder of its own.
class Listener {
public:
    explicit Listener(const std::filesystem::path& path)
        : descriptor_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // NOLINTNEXTLINE(*-reinterpret-cast): the socket API takes every address as a sockaddr.
        bound_ = bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Listener() { close(descriptor_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool bound() const { return bound_; }
    bool listen() const { return ::listen(descriptor_, 4) == 0; }

private:
    int descriptor_;
    bool bound_ = false;
};

class WatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zandrel-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Whether the watch's descriptor is readable, waiting for it at most a
    // while: the kernel queues the event before the call that caused it
    // returns, so this does not wait when it is.
    static bool readable(const servers::ServerWatch& watch)
    {
        pollfd watched{watch.descriptor(), POLLIN, 0};
        return poll(&watched, 1, 5000) == 1;
    }

    std::filesystem::path folder_;
};

TEST_F(WatchTest, SeesASocketComeInAFolderMadeLaterAndGo)
{
    const auto socketPath = folder_ / "pulse" / "native";
    servers::ServerWatch watch({folder_ / "pipewire-0", socketPath});
    ASSERT_TRUE(watch.watching());
    EXPECT_FALSE(watch.present(1));
    EXPECT_EQ(watch.takeChanges(), 0u);

    std::filesystem::create_directory(folder_ / "pulse");
    ASSERT_TRUE(readable(watch));
    EXPECT_EQ(watch.takeChanges(), 0u); // only the folder, which is then watched itself
    {
        const Listener server(socketPath);
        ASSERT_TRUE(server.bound());
        ASSERT_TRUE(readable(watch));
        EXPECT_EQ(watch.takeChanges(), 0b10u);
        EXPECT_TRUE(watch.present(1));
        EXPECT_FALSE(watch.present(0));
        EXPECT_EQ(watch.changeCount(1), 1u);
        // Bound but not listening yet, as a server is for a moment.
        EXPECT_FALSE(servers::socketAnswers(socketPath));
        ASSERT_TRUE(server.listen());
        EXPECT_TRUE(servers::socketAnswers(socketPath));
    }
    // A server that was killed leaves its socket, which answers no more.
    EXPECT_TRUE(std::filesystem::exists(socketPath));
    EXPECT_FALSE(servers::socketAnswers(socketPath));

    std::filesystem::remove(socketPath);
    ASSERT_TRUE(readable(watch));
    EXPECT_EQ(watch.takeChanges(), 0b10u);
    EXPECT_FALSE(watch.present(1));
    EXPECT_EQ(watch.changeCount(1), 2u);
}

TEST_F(WatchTest, CountsASocketReplacedUnderTheSameName)
{
    const auto socketPath = folder_ / "native";
    auto first = std::make_unique<Listener>(socketPath);
    servers::ServerWatch watch({socketPath});
    EXPECT_TRUE(watch.present(0));
    first.reset();
    // The next server removes what the last one left and binds anew, both
    // before the watch looks.
    std::filesystem::remove(socketPath);
    const Listener second(socketPath);
    ASSERT_TRUE(second.bound());
    ASSERT_TRUE(readable(watch));
    EXPECT_EQ(watch.takeChanges(), 0b1u);
    EXPECT_TRUE(watch.present(0));
}

TEST_F(WatchTest, LeavesOutWhatIsNotItsOwn)
{
    const auto socketPath = folder_ / "native";
    servers::ServerWatch watch({socketPath, {}});
    std::filesystem::create_directory(folder_ / "other");
    ASSERT_TRUE(readable(watch));
    EXPECT_EQ(watch.takeChanges(), 0u);
    EXPECT_FALSE(watch.present(1));
    EXPECT_FALSE(servers::socketAnswers({}));
    EXPECT_FALSE(servers::socketAnswers(folder_ / std::string(200, 'x')));
}

} // namespace

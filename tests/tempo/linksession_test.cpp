// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tempo/linksession.h"

#include <ableton/Link.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tempo::Clock;

// Moves this process into a network namespace of its own, whose loopback
// carries multicast, before any Link exists; the reason it could not, or
// empty. No Link of a test ever runs outside one.
std::string enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the privilege, as an unprivileged `unshare -rn` does.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Only loopback is there.
    if (struct if_nameindex* names = if_nameindex()) {
        std::string others;
        for (auto* n = names; n->if_index != 0; ++n)
            if (std::string(n->if_name) != "lo")
                others += std::string(" ") + n->if_name;
        if_freenameindex(names);
        if (!others.empty())
            return "interfaces besides loopback:" + others;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    up.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING | IFF_MULTICAST;
    rtentry route{};
    auto* destination
        = reinterpret_cast<sockaddr_in*>(&route.rt_dst); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    auto* mask
        = reinterpret_cast<sockaddr_in*>(&route.rt_genmask); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    destination->sin_family = mask->sin_family = AF_INET;
    destination->sin_addr.s_addr = htonl(0xE0000000U); // 224.0.0.0/4
    mask->sin_addr.s_addr = htonl(0xF0000000U);
    route.rt_flags = RTF_UP;
    char lo[] = "lo";
    route.rt_dev = lo;
    std::string problem;
    if (ioctl(s, SIOCSIFFLAGS, &up) != 0) // NOLINT(cppcoreguidelines-pro-type-vararg)
        problem = std::string("loopback up: ") + std::strerror(errno);
    else if (ioctl(s, SIOCADDRT, &route) != 0) // NOLINT(cppcoreguidelines-pro-type-vararg)
        problem = std::string("multicast route: ") + std::strerror(errno);
    close(s);
    return problem;
}

// Waits, bounded, until done() holds.
template<typename Done>
bool waitFor(Done done, std::chrono::seconds bound = 10s)
{
    const auto until = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// How far two tick grids' ticks lie apart, the nearest pair, in ms.
double tickOffsetMs(const tempo::TickGrid& a, const tempo::TickGrid& b)
{
    const auto t = Clock::now();
    const double d = std::chrono::duration<double, std::milli>(a.nextTick(t) - b.nextTick(t)).count();
    const double tick = std::chrono::duration<double, std::milli>(a.tick).count();
    return std::remainder(d, tick);
}

class LinkSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string problem = enterOwnNetwork();
        if (!problem.empty())
            GTEST_SKIP() << "no network namespace of its own: " << problem;
    }
};

TEST_F(LinkSessionTest, AloneItProposesItsOwnTempoAndMovesTheChordsGridByTheLatency)
{
    std::atomic<int> latencyAsked{0};
    tempo::LinkSession session([&latencyAsked] {
        ++latencyAsked;
        return Clock::duration{7ms};
    });
    EXPECT_FALSE(session.joined()) << "it starts off";
    session.setEnabled(true);
    ASSERT_TRUE(session.joined());
    EXPECT_EQ(session.peers(), 0U);
    EXPECT_DOUBLE_EQ(session.tempo(), tempo::ownTempo);
    const tempo::TickGrid heard = session.audioGrid();
    const tempo::TickGrid sent = session.grid();
    EXPECT_EQ(sent.tick, tempo::tickOf(tempo::ownTempo));
    EXPECT_EQ(heard.tick, sent.tick);
    EXPECT_GT(latencyAsked.load(), 0);
    // Sent 7 ms before the session's tick, to the microsecond Link keeps.
    EXPECT_NEAR(tickOffsetMs(sent, heard), -7.0, 0.002);
    // Each grid starts on a beat of the session, at or before now.
    EXPECT_LE(heard.origin, Clock::now());
    EXPECT_GT(heard.origin + heard.tick * tempo::ticksPerBeat, Clock::now() - 1ms);
    session.setEnabled(false);
    EXPECT_FALSE(session.joined());
}

TEST_F(LinkSessionTest, ItTakesTheSessionsTempoFollowsItsChangesAndLeavesAtOnce)
{
    // The other peer: a session of its own at 120 BPM, running first.
    ableton::Link other(120.0);
    other.enable(true);
    std::this_thread::sleep_for(1s);
    std::atomic<std::size_t> told{99};
    tempo::LinkSession session({}, [&told](std::size_t peers) { told = peers; });
    session.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return session.peers() == 1 && other.numPeers() == 1; }))
        << "the two peers never saw each other";
    EXPECT_EQ(told.load(), 1U) << "the count was told as it changed";
    ASSERT_TRUE(waitFor([&] { return std::abs(session.tempo() - 120.0) < 1e-6; })) << session.tempo();
    EXPECT_DOUBLE_EQ(other.captureAppSessionState().tempo(), 120.0) << "the session's tempo is not changed";
    EXPECT_EQ(session.grid().tick, tempo::tickOf(120.0));

    // The two timelines agree on where the beats fall; the other's is on
    // Link's raw clock, whose time now is taken beside the steady clock's.
    const auto state = other.captureAppSessionState();
    const auto linkNow = other.clock().micros();
    const auto steadyNow = Clock::now();
    const double otherPhase = state.phaseAtTime(linkNow, 1.0);
    const tempo::TickGrid ours = session.audioGrid();
    const double ourPhase = std::chrono::duration<double>(steadyNow - ours.origin).count() * 120.0 / 60.0;
    EXPECT_NEAR(std::remainder(ourPhase - otherPhase, 1.0), 0.0, 0.002) << "beats a millisecond apart or more";

    // A tempo change in the session reaches it, as Link sends it: a beat's
    // length in whole microseconds.
    auto faster = other.captureAppSessionState();
    faster.setTempo(132.0, other.clock().micros());
    other.commitAppSessionState(faster);
    EXPECT_TRUE(waitFor([&] { return std::abs(session.tempo() - 132.0) < 1e-3; })) << session.tempo();
    EXPECT_NEAR(session.grid().tempo(), 132.0, 1e-3);

    // Off: the other counts one fewer, from the goodbye Link sends.
    session.setEnabled(false);
    EXPECT_TRUE(waitFor([&] { return other.numPeers() == 0; }, 3s)) << other.numPeers();
    EXPECT_FALSE(session.joined());
    other.enable(false);

    // On again, alone: its own tempo once more.
    session.setEnabled(true);
    EXPECT_DOUBLE_EQ(session.tempo(), tempo::ownTempo);
    EXPECT_EQ(session.peers(), 0U);
}

TEST_F(LinkSessionTest, TwoOfThemSeeEachOther)
{
    tempo::LinkSession first;
    tempo::LinkSession second;
    first.setEnabled(true);
    std::this_thread::sleep_for(1s);
    second.setEnabled(true);
    EXPECT_TRUE(waitFor([&] { return first.peers() == 1 && second.peers() == 1; }));
    EXPECT_DOUBLE_EQ(second.tempo(), tempo::ownTempo);
    EXPECT_NEAR(tickOffsetMs(first.audioGrid(), second.audioGrid()), 0.0, 1.0);
}

} // namespace

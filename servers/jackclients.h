// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "servers/serverwatch.h"

#include <pthread.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace servers {

class JackClients;

// One client of the program's own on a JACK server (the synth's stream, a
// MIDI port, a probe), held from just before it opens until it has closed,
// with the server it opened on. Its owner closes the client first, then lets
// go of the hold (a member declared before the client's).
class JackClientHold {
public:
    JackClientHold() = default;
    ~JackClientHold();
    JackClientHold(JackClientHold&& other) noexcept;
    JackClientHold& operator=(JackClientHold&& other) noexcept;
    JackClientHold(const JackClientHold&) = delete;
    JackClientHold& operator=(const JackClientHold&) = delete;

    // Whether the client was let open.
    explicit operator bool() const { return clients_ != nullptr; }
    // For the owner's closing of the client, so that it runs between two
    // openings and never beside one: unlocked for an empty hold.
    std::unique_lock<std::mutex> closing() const;

private:
    friend class JackClients;
    JackClientHold(JackClients* clients, std::uint64_t id)
        : clients_(clients)
        , id_(id)
    {
    }
    void release();

    JackClients* clients_ = nullptr;
    std::uint64_t id_ = 0;
};

// The program's JACK clients, opened and closed one at a time by its keepers,
// and opened only while none from a server that went is held: libjack would
// answer such an opening by freeing every client the process still has.
// See docs/architecture.md, "Servers and the thread tools".
class JackClients {
public:
    // The server's socket, watched by its identity.
    explicit JackClients(std::filesystem::path socket);
    ~JackClients() = default;
    JackClients(const JackClients&) = delete;
    JackClients& operator=(const JackClients&) = delete;

    // Calls open(), which opens a client (or tries to), and answers its
    // hold; or, while a client from a server that went is still held,
    // answers an empty hold without calling it: the caller tries again once
    // its owner has closed it, as for a server not ready yet.
    JackClientHold open(const std::function<void()>& open);
    // A client was told that its server went: the clients on it are left
    // over, and so would be a new one while its socket is still there.
    void serverWent();

private:
    friend class JackClientHold;
    struct Held {
        std::uint64_t id = 0;
        std::optional<FileIdentity> server;
    };
    void release(std::uint64_t id);

    std::filesystem::path socket_;
    std::mutex opening_; // held while a client opens or closes
    std::mutex mutex_; // the holds, and the server that went
    std::vector<Held> held_;
    std::optional<FileIdentity> gone_;
    std::uint64_t nextId_ = 1;
};

// The process's own, on the JACK server its environment names.
JackClients& jackClients();

// Runs work, the program's part of a callback on one of libjack's threads
// (JACK's process thread, its notification thread), with the thread's
// cancellation held off. Closing a client, libjack cancels its threads
// (pthread_cancel), and a cancellation that unwound through the program's
// frames, noexcept ones among them (a wake-up's write), would end the
// program in std::terminate. One that came meanwhile acts as this returns,
// and unwinds through libjack's frames only; so the caller keeps no object
// alive around it.
template<typename Work>
void onJackThread(Work&& work)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    std::forward<Work>(work)();
    pthread_setcancelstate(old, nullptr);
}

} // namespace servers

// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "servers/jackclients.h"

#include "servers/serverplaces.h"

#include <algorithm>
#include <utility>

namespace servers {

JackClientHold::~JackClientHold()
{
    release();
}

JackClientHold::JackClientHold(JackClientHold&& other) noexcept
    : clients_(std::exchange(other.clients_, nullptr))
    , id_(other.id_)
{
}

JackClientHold& JackClientHold::operator=(JackClientHold&& other) noexcept
{
    if (this != &other) {
        release();
        clients_ = std::exchange(other.clients_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

std::unique_lock<std::mutex> JackClientHold::closing() const
{
    return clients_ ? std::unique_lock(clients_->opening_) : std::unique_lock<std::mutex>();
}

void JackClientHold::release()
{
    if (clients_)
        std::exchange(clients_, nullptr)->release(id_);
}

JackClients::JackClients(std::filesystem::path socket)
    : socket_(std::move(socket))
{
}

JackClientHold JackClients::open(const std::function<void()>& open)
{
    const std::lock_guard opening(opening_);
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        const std::optional<FileIdentity> server = identify(socket_);
        // A socket that is not there lets a client try (it finds no server);
        // with one that is there, a server told to be going is not tried.
        if (server && server == gone_)
            return {};
        const bool leftOver
            = std::any_of(held_.begin(), held_.end(), [&server](const Held& held) { return held.server != server; });
        if (leftOver)
            return {};
        id = nextId_++;
        held_.push_back({id, server});
    }
    JackClientHold hold(this, id);
    open();
    return hold;
}

void JackClients::serverWent()
{
    const std::lock_guard lock(mutex_);
    // Without a socket the held clients are left over by their server already.
    if (const std::optional<FileIdentity> server = identify(socket_))
        gone_ = server;
}

void JackClients::release(std::uint64_t id)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(held_, [id](const Held& held) { return held.id == id; });
}

JackClients& jackClients()
{
    static JackClients clients(serverPlaces().of(Server::Jack));
    return clients;
}

} // namespace servers

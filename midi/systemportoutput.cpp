#include "systemportoutput.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace midi {

namespace {

// RtMidi calls this instead of throwing or printing once it is set; the flag
// tells the port that its last call failed.
void recordError(RtMidiError::Type type, const std::string&, void* userData)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        *static_cast<bool*>(userData) = true;
}

bool hasSequencer()
{
    std::error_code error;
    return std::filesystem::exists("/dev/snd/seq", error);
}

// RtMidi's JACK side warns on standard error when no server runs, before an
// error callback can be set, so the server is asked for first.
bool jackServerRuns()
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("zandrel-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

} // namespace

std::unique_ptr<SystemPortOutput> SystemPortOutput::create(const std::string& portName, std::string& problem)
{
    std::vector<RtMidi::Api> apis;
    if (hasSequencer())
        apis.push_back(RtMidi::LINUX_ALSA);
    if (jackServerRuns())
        apis.push_back(RtMidi::UNIX_JACK);

    for (const RtMidi::Api api : apis) {
        std::unique_ptr<SystemPortOutput> port(new SystemPortOutput());
        try {
            port->out_ = std::make_unique<RtMidiOut>(api, portName);
            port->out_->setErrorCallback(recordError, &port->failed_);
            port->out_->openVirtualPort(portName);
        } catch (const RtMidiError&) {
            port->failed_ = true;
        }
        // RtMidi's JACK side only warns when no server runs and then fails to
        // register the port, so a failure shows only as an error afterwards.
        if (!port->failed_ && port->out_) {
            port->apiName_ = RtMidi::getApiName(api);
            return port;
        }
    }
    problem = hasSequencer() ? "the system MIDI port could not be opened"
                             : "no MIDI sequencer (/dev/snd/seq) and no JACK server";
    return nullptr;
}

SystemPortOutput::~SystemPortOutput()
{
    if (out_)
        out_->closePort();
}

void SystemPortOutput::send(const MidiBytes& message)
{
    if (!out_ || message.size == 0)
        return;
    // A send that fails (a client that went away, a full buffer) loses only
    // that message; the error callback records it and the port goes on.
    out_->sendMessage(message.bytes.data(), message.size);
}

} // namespace midi

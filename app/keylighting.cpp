// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/keylighting.h"

#include "keyboard/picture.h"

#include <chrono>

namespace app {

namespace {

// About one frame of the screen.
constexpr std::chrono::milliseconds LookEvery{16};

// Turns the MIDI messages sent to the port into lit and dark keys on the picture. The output
// passes each message to the lighting, which tells the shared KeyLights of notes and pedals and
// gets back the set of keys that changed. Those sets go through show(), which repaints the picture
// and starts or stops the frame timer. The timer in turn calls look(), which brings in the synth's
// voices and ends in show() as well.
class LightingOutput : public midi::MidiOutput {
public:
    explicit LightingOutput(KeyLighting* lighting)
        : lighting_(lighting)
    {
    }

    void send(const midi::MidiBytes& message) override
    {
        if (lighting_)
            lighting_->message(message);
    }

    // Nothing to light for a level.
    void setVolume(std::uint32_t) override {}

private:
    // Becomes null by itself when the lighting is destroyed, so the port may keep this output
    // longer.
    QPointer<KeyLighting> lighting_;
};

} // namespace

KeyLighting::KeyLighting(keyboard::KeyLights& lights, keyboard::KeyboardPicture* picture, QObject* parent)
    : QObject(parent)
    , lights_(lights)
    , picture_(picture)
{
    frame_.setInterval(LookEvery);
    connect(&frame_, &QTimer::timeout, this, &KeyLighting::look);
}

std::unique_ptr<midi::MidiOutput> KeyLighting::output()
{
    return std::make_unique<LightingOutput>(this);
}

void KeyLighting::message(const midi::MidiBytes& message)
{
    // The program plays on channel 1; only its notes have keys.
    if (message.size < 3 || midi::channelOf(message.status()) != 0)
        return;
    if (midi::isNoteOn(message)) {
        std::optional<std::uint64_t> blocks;
        // Without a source, or while it answers nothing, blocks stays empty and the note is lit
        // without a block count.
        if (voices_)
            if (const auto voices = voices_())
                blocks = voices->blocks;
        show(lights_.noteOn(message.data1(), keyboard::KeyLights::Clock::now(), blocks));
    } else if (midi::isNoteOff(message)) {
        show(lights_.noteOff(message.data1()));
    } else if (midi::isKind(message, midi::Status::ControlChange)) {
        pedal(message);
    }
}

void KeyLighting::pedal(const midi::MidiBytes& message)
{
    // Only the MIDI input sends controllers.
    const bool down = midi::isDown(message.data2());
    if (midi::isControl(message, midi::Controller::Sustain)) {
        show(lights_.sustain(down));
    } else if (midi::isControl(message, midi::Controller::Sostenuto)) {
        show(lights_.sostenuto(down));
    } else if (midi::isControl(message, midi::Controller::ResetAllControllers)) {
        show(lights_.sustain(false));
        show(lights_.sostenuto(false));
    } else if (midi::isControl(message, midi::Controller::AllNotesOff)) {
        show(lights_.allNotesOff());
    } else if (midi::isControl(message, midi::Controller::AllSoundOff)) {
        show(lights_.allSoundOff());
    }
}

void KeyLighting::show(const keyboard::KeyLights::Keys& changed)
{
    // Returning here leaves the timer as it is, running or not.
    if (changed.none())
        return;
    if (picture_)
        picture_->setLitKeys(lights_.lit(), changed);
    if (lights_.anyLit()) {
        // Starting a running QTimer begins its interval anew, so notes arriving every 10 ms would
        // keep putting off a look due after 16 ms.
        if (!frame_.isActive())
            frame_.start();
    } else {
        frame_.stop();
    }
}

void KeyLighting::look()
{
    const auto voices = voices_ ? voices_() : std::nullopt;
    show(lights_.update(keyboard::KeyLights::Clock::now(), voices));
    // Needed besides the stop in show(), which is not reached when the update changed no key.
    if (!lights_.anyLit())
        frame_.stop();
}

} // namespace app

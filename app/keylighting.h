// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "keyboard/keylights.h"
#include "midi/output.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace keyboard {
class KeyboardPicture;
}

namespace app {

// Lights the keys of the picture while their notes sound. It sees every
// message the program sends, as one more output behind the port, so a key
// lights whatever played its note. While a key is lit it looks once a frame
// at what the synth tells of its voices, to darken the keys whose sound has
// died away; with no key lit nothing runs.
class KeyLighting : public QObject {
    Q_OBJECT
public:
    using VoiceSource = std::function<std::optional<keyboard::KeyLights::Voices>()>;

    KeyLighting(keyboard::KeyLights& lights, keyboard::KeyboardPicture* picture, QObject* parent = nullptr);

    // Where the synth's voices are read; without one, or while it answers
    // nothing, a key goes dark a short while after its note-on.
    void setVoiceSource(VoiceSource source) { voices_ = std::move(source); }

    // The output to put behind the port. It outlives the lighting harmlessly:
    // once the window is gone it does nothing.
    std::unique_ptr<midi::MidiOutput> output();

    // Whether it looks at the keys once a frame, which it does only while a
    // key is lit.
    bool looking() const { return frame_.isActive(); }

    // One message the program sent.
    void message(const midi::MidiBytes& message);

private:
    void pedal(const midi::MidiBytes& message);
    void show(const keyboard::KeyLights::Keys& changed);
    void look();

    keyboard::KeyLights& lights_;
    QPointer<keyboard::KeyboardPicture> picture_;
    VoiceSource voices_;
    QTimer frame_;
};

} // namespace app

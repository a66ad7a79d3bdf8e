#pragma once

namespace midi {

// The ALSA and JACK libraries print their own errors on standard error while
// the program looks for a sound device, a sequencer or a JACK server. The
// program says in one line of its own what it could not find, so they are
// silenced before any output is opened.
void quietAudioLibraries();

} // namespace midi

/*
 * Installs empty functions as the process-wide message callbacks of ALSA and JACK.
 */
#include "quietlibraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace midi {

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

} // namespace

void quietAudioLibraries()
{
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    // JACK reports information through a separate callback, which needs silencing too.
    jack_set_info_function(quietJack);
}

} // namespace midi

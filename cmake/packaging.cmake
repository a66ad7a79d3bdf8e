# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

# A Debian package of the program, built by CPack from an install of the
# release build:
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release
#   cpack -G DEB --config build/release/CPackConfig.cmake -B build/package
# and installed with: sudo apt-get install ./build/package/zandrel_*.deb

set(CPACK_PACKAGE_NAME zandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zandrel developers")
set(CPACK_PACKAGE_CONTACT "Zandrel developers <zandrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cellular automaton heard as MIDI chords, with a playable keyboard")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Zandrel turns a one-dimensional cellular automaton into music: a ring of 47\n"
  "cells, one per key of a 47-key piano range, evolves for 40 generations under\n"
  "one of 15 rules, each generation drawn as a row of coloured squares and its\n"
  "sampled live cells sounded together as a chord. A keyboard picture plays with\n"
  "the mouse. An instrument list, a loudness slider and a Quiet button shape the\n"
  "sound of a built-in General MIDI synthesizer (FluidSynth), and the same\n"
  "messages go out on a system MIDI port of the program's own.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What Debian's dh_strip also takes off a program: the .comment section (the
# names of the compilers) and the .note section.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zandrel\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (Qt 6 Widgets, FluidSynth, RtMidi, JACK,
# ALSA, PulseAudio, PipeWire, the C++ runtime) are found by dpkg-shlibdeps
# with their versions; the General MIDI soundfont that the built-in
# synthesizer plays is data, named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Any General MIDI soundfont will do, the way Debian's other GM players take
# it; FluidSynth's own is the first choice.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fluid-soundfont-gm | sf2-soundfont-gm")
# Qt's Wayland platform plugin lets the window be a native client of a
# Wayland desktop; without it the program still runs on X11 and through
# Xwayland, so it is recommended (installed by default), not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# Where the desktop's audio server is missing, FluidSynth plays through ALSA
# or JACK; a JACK server is welcome for the system MIDI port.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")

# What Debian policy asks of every package's documentation folder: the
# copyright in the machine-readable format, and the changelog, which for a
# package built from its own upstream is changelog.gz, gzipped at the most.
# Both are installed by cmake --install too.
find_program(ZANDREL_GZIP gzip REQUIRED)
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${changelog}
  COMMAND ${ZANDREL_GZIP} --best --no-name --force ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(zandrel_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)

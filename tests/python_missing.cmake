# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Stands for the script tests where no python3 was found to run them: they
# are skipped, and under CI=true, where every test has to run, failed.
set(reason "no python3 for the end-to-end and machine fault tests (Debian packages python3, python3-numpy)")
if("$ENV{CI}" MATCHES "^([Tt][Rr][Uu][Ee]|1)$")
  message(FATAL_ERROR "Not run, which under CI=true fails: ${reason}")
endif()
message("SKIPPED: ${reason}")

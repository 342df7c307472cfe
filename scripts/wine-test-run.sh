#!/usr/bin/env bash
# How the test runner (and the build, for its own tools) runs a Windows
# program: as scripts/wine-run.sh does, but through Wine's start.exe /exec,
# which starts the program, waits for it and exits with the exit code Windows
# reports for it. Wine takes the same way itself when its 32-bit loader is
# given a 64-bit program. Arguments, standard handles and the working folder
# reach the program unchanged.
#
# Without it, a test program that crashes can pass. After a crash, Wine's
# debugger prints its report and then ends the program from outside. Wine 8
# counts a thread that has ended on its own as still running, so if any
# thread of the program had ended before the crash (nearly every test
# program starts and ends threads), the last thread leaves its Unix process
# as if by pthread_exit: status 0, not the exception code's low byte. That
# holds whether the 32-bit or the 64-bit loader runs the program directly.
# By its full name: the loader looks for a bare "start.exe" in the working
# folder only, and not finding it there, would run it through a start.exe of
# its own.
#
# A test's program runs in a Wine session of its own, which ends before this
# script does (scripts/wine_session.py). The build's tools, which may run
# side by side, set KV_WINE_SHARED_SESSION=1 and share whatever session runs.
here="$(dirname "${BASH_SOURCE[0]}")"
if [ "${KV_WINE_SHARED_SESSION:-0}" = 1 ]; then
  exec "$here/wine-run.sh" 'C:\windows\system32\start.exe' /exec "$@"
fi
exec python3 "$here/wine_session.py" run "$here/wine-run.sh" 'C:\windows\system32\start.exe' /exec "$@"

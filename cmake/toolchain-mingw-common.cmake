# Shared part of the mingw-w64 (posix threads) cross toolchains; the
# per-target files set KESTROVA_TRIPLE and the processor first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${KESTROVA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTROVA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KESTROVA_TRIPLE}-windres)
set(CMAKE_DLLTOOL      ${KESTROVA_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every Windows program and test runs under Wine, with the status Windows
# reports for it (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test-run.sh")

# The Windows tests run under wine: scripts/wine-run is the emulator of
# every test program (the prefix below, a network namespace of its own, one
# persistent wineserver for the whole run, which the cleanup ends).
set(MORLO_WINEPREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "The wine prefix the Windows tests run in")
find_program(MORLO_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${MORLO_WINEPREFIX} ${PROJECT_SOURCE_DIR}/scripts/wine-run)
# Where a program under wine finds the build machine's files: its root is drive Z.
set(MORLO_WINE_ROOT Z:)

# None running (a run that started no program) is fine.
add_test(NAME wine_server_stop COMMAND sh -c "\"$0\" -k || true" ${MORLO_WINESERVER})
set_tests_properties(wine_server_stop PROPERTIES ENVIRONMENT WINEPREFIX=${MORLO_WINEPREFIX} FIXTURES_CLEANUP wine)

# Windows programs of a cross build run under Wine, in a prefix of their own
# inside the build folder (made on first use by scripts/wine-run.sh).
set(BRIM_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${BRIM_WINE_PREFIX})

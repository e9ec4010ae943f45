# Fuzz targets (clang's libFuzzer); off by default.
option(QUORVEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

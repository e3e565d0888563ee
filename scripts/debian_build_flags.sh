# Sourced by the scripts that build as Debian's packages are built (scripts/package.sh, the
# build without sanitizers of scripts/test.sh): the Release build type with Debian's build flags
# (dpkg-buildflags: hardening, fortified functions, relro) and binding at start-up, as CMake
# arguments in the array debian_build_flags.
debian_build_flags=(
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
)

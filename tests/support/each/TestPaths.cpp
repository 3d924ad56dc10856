// Compiled into every test program: tells tests where the sources and the
// build's program folder are, and keeps them off the desktop keyring, unless
// the caller already said so.
#include <cstdlib>

namespace {
const bool pathsSet = [] {
    ::setenv("TW_SOURCE_DIR", TW_TEST_SOURCE_DIR, 0);
    ::setenv("TW_BUILD_PROGRAM_DIR", TW_TEST_PROGRAM_DIR, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A developer's desktop keyring is never written by a test; the tests of
    // the keyring start one of their own and say so.
    ::setenv("TW_KEYRING", "off", 0);
    return true;
}();
} // namespace

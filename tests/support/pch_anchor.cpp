// The one source of the target that owns the test binaries' precompiled
// header (tests/CMakeLists.txt); it has nothing of its own to compile.

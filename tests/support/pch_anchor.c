/* The C source of the target that owns the test binaries' precompiled
   headers (tests/CMakeLists.txt); it has nothing of its own to compile. */

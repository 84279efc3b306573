// The target that builds the test executables' precompiled headers has no code of its
// own; the test main comes from the support library.

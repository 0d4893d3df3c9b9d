// Anchor so the sound test binary exists before its first test file lands.

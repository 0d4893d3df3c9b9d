// Anchor so the ppu test binary exists before its first test file lands.

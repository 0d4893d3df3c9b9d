// Picture-processor library anchor until its first component lands.
namespace tindral_ppu_anchor { int placeholder = 0; }

// Sound library anchor until its first component lands.
namespace tindral_sound_anchor { int placeholder = 0; }

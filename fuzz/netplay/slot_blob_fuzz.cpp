// A slot blob from the host: the parts it splits into stay inside it, and
// a thumbnail or slot file the checks accept has the sizes they promise.
#include <cstdint>
#include <cstring>

#include "netplay/slot_blob.h"
#include "overlays/savestate_menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SlotBlobParts p{};
  const char *why = nullptr;
  if (slot_blob_parse(data, size, &p, &why)) {
    if (p.file != data + kSlotBlobHeader || p.file_size == 0 || p.file_size > kSlotFileMax) __builtin_trap();
    if (kSlotBlobHeader + p.file_size + p.thumb_size != size) __builtin_trap();
    if (p.thumb && slot_thumb_bytes_valid(p.thumb, p.thumb_size) && p.thumb_size != kSnesThumbFileSize) __builtin_trap();
    slot_file_bytes_plausible(p.file, p.file_size);
  } else if (!why || !*why) {
    __builtin_trap();
  }
  return 0;
}

// A TURN server's answers to the credential check are outside bytes: the
// parser must refuse or hand back a realm terminated inside its record, a
// nonce no longer than its room and an error code of 300..699 (0 on success).
#include <cstdint>
#include <cstring>

#include "net/transport/turn_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 20 || size > 4096) return 0;
  uint8_t txid[12];
  memcpy(txid, data + 8, sizeof txid);  // the answer's own transaction, so the attribute walk is reached
  RNetTurnAnswer a;
  if (rnet_turn_check_parse(data, size, txid, &a) != 0) return 0;
  if (memchr(a.realm, '\0', sizeof a.realm) == nullptr) __builtin_trap();
  if (a.nonce_len > sizeof a.nonce) __builtin_trap();
  if (a.error != 0 && (a.error < 300 || a.error > 699)) __builtin_trap();
  return 0;
}

#include "runtime/interp/pre_opcode_hooks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/interp/interp_bridge.h"

namespace interp_hooks_detail {
uint64_t s_pc_bits[(1u << 23) / 64];
int s_count = 0;
}  // namespace interp_hooks_detail

using namespace interp_hooks_detail;

namespace {

struct HookEntry {
  uint32_t pc;  // bit 23 cleared
  InterpPreOpcodeHook hook;
};
HookEntry s_hooks[kPreOpcodeHookCapacity];
uint32_t s_redirect_pc24 = 0;
uint8_t s_redirect_valid = 0;
bool s_full_warned = false;
// The entry run_hooks is calling (-1 outside it): a removal at or before it
// moves it back one, so the entry that slid into its place is not skipped.
int s_running = -1;

// The interpreter target list (sorted) and whether it was loaded.
std::vector<uint32_t> s_file_targets;
bool s_file_loaded = false;
EnvSwitch s_sw_target_file("QUILLON_LLE_INTERP_TARGET_FILE");

inline void set_bit(uint32_t pc) { s_pc_bits[pc >> 6] |= uint64_t(1) << (pc & 63); }
inline void clear_bit(uint32_t pc) { s_pc_bits[pc >> 6] &= ~(uint64_t(1) << (pc & 63)); }

// The bit stays while another entry still uses the PC.
void clear_bit_if_unused(uint32_t pc) {
  for (int i = 0; i < s_count; ++i)
    if (s_hooks[i].pc == pc) return;
  clear_bit(pc);
}

// One piece of the target file: optional white space, sign and "0x", then hex digits.
bool parse_target(const char *p, uint32_t *out) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  uint32_t v = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    const int c = std::tolower(static_cast<unsigned char>(*p));
    v = (v << 4) | uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    v &= 0x0FFFFFFF;  // long numbers keep their low digits; the value is masked to 24 bits below
  }
  *out = v & 0xFFFFFF;
  return true;
}

}  // namespace

namespace interp_hooks_detail {

bool run_hooks(CpuState *cpu, Interp816 *in, uint32_t pc24, uint32_t *target) {
  const uint32_t pc = pc24 & 0x7FFFFF;
  struct Running {
    int saved = s_running;
    ~Running() { s_running = saved; }
  } running;
  // The count is read again after every call: a hook may register further
  // hooks, or remove hooks (itself included).
  for (s_running = 0; s_running < s_count; ++s_running) {
    const HookEntry e = s_hooks[s_running];
    if (e.pc != pc) continue;
    sync_interp_to_cpu(in, cpu);
    s_redirect_valid = 0;
    e.hook(cpu, pc24);
    sync_cpu_to_interp(cpu, in);
    if (s_redirect_valid) {
      s_redirect_valid = 0;
      *target = s_redirect_pc24;
      return true;
    }
  }
  return false;
}

}  // namespace interp_hooks_detail

extern "C" {

bool interp_bridge_add_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook) {
  if (!hook) return false;
  const uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_count; ++i)
    if (s_hooks[i].pc == pc && s_hooks[i].hook == hook) return true;
  if (s_count >= kPreOpcodeHookCapacity) return false;
  s_hooks[s_count++] = {pc, hook};
  set_bit(pc);
  return true;
}

bool interp_bridge_remove_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook) {
  const uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_count; ++i) {
    if (s_hooks[i].pc != pc || s_hooks[i].hook != hook) continue;
    // Registration order of the others is kept.
    std::memmove(&s_hooks[i], &s_hooks[i + 1], sizeof(HookEntry) * size_t(s_count - i - 1));
    --s_count;
    if (i <= s_running) --s_running;
    clear_bit_if_unused(pc);
    return true;
  }
  return false;
}

void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook hook) {
  if (!hook) {
    for (int i = 0; i < s_count; ++i) clear_bit(s_hooks[i].pc);
    s_count = 0;
    return;
  }
  const uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_count; ++i) {
    if (s_hooks[i].pc == pc) {
      s_hooks[i].hook = hook;
      return;
    }
  }
  if (s_count >= kPreOpcodeHookCapacity) {
    if (!s_full_warned) {
      s_full_warned = true;
      std::fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n",
                   kPreOpcodeHookCapacity, pc24 & 0xFFFFFF);
    }
    return;
  }
  s_hooks[s_count++] = {pc, hook};
  set_bit(pc);
}

void interp_bridge_pre_opcode_redirect(uint32_t pc24) {
  s_redirect_pc24 = pc24 & 0xFFFFFF;
  s_redirect_valid = 1;
}

int interp816_opcode_hook(void) { return 0; }

int interp_file_target_cmp(const void *a, const void *b) {
  const uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void ensure_interp_file_targets_loaded(void) {
  if (s_file_loaded) return;
  s_file_loaded = true;
  const char *path = s_sw_target_file.value();
  if (!path || !*path) return;
  FILE *f = std::fopen(path, "r");
  if (!f) return;
  std::vector<uint32_t> values;
  // Pieces of at most 63 characters: a longer line's rest is read as further pieces.
  char piece[64];
  while (std::fgets(piece, sizeof piece, f)) {
    uint32_t v;
    if (parse_target(piece, &v)) values.push_back(v);
  }
  std::fclose(f);
  std::qsort(values.data(), values.size(), sizeof(uint32_t), interp_file_target_cmp);
  if (!values.empty()) s_file_targets = std::move(values);
}

int rtl_aot_node_denied(uint32_t pc24) {
  ensure_interp_file_targets_loaded();
  if (s_file_targets.empty()) return 0;
  return std::binary_search(s_file_targets.begin(), s_file_targets.end(), pc24 & 0xFFFFFF) ? 1 : 0;
}

}  // extern "C"

int interp_pre_opcode_hook_count() { return s_count; }

void pre_opcode_hooks_reset() {
  std::memset(s_pc_bits, 0, sizeof s_pc_bits);
  s_count = 0;
  s_redirect_valid = 0;
  s_full_warned = false;
  s_file_targets.clear();
  s_file_loaded = false;
}

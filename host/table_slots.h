// For the tables of function pointers that a program installs into the host:
// a slot left null takes the default's, so callers never test for null.
#pragma once

template <typename T>
inline void FillSlot(T &slot, T fallback) {
  if (!slot) slot = fallback;
}

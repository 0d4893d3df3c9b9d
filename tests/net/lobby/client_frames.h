// Reads what the client wrote to the far end of a socket and decodes its
// frames by RFC 6455 (written here, apart from the code under test).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ClientFrame {
  int fin;
  int opcode;
  bool masked;
  std::string payload;
};

// Decodes whole frames from the front of buf, removing them.
inline std::vector<ClientFrame> decode_client_frames(std::string &buf) {
  std::vector<ClientFrame> out;
  size_t at = 0;
  for (;;) {
    if (buf.size() - at < 2) break;
    const auto *p = reinterpret_cast<const uint8_t *>(buf.data() + at);
    uint64_t n = p[1] & 0x7f;
    size_t hdr = 2;
    if (n == 126) {
      if (buf.size() - at < 4) break;
      n = (uint64_t(p[2]) << 8) | p[3];
      hdr = 4;
    } else if (n == 127) {
      if (buf.size() - at < 10) break;
      n = 0;
      for (int i = 0; i < 8; i++) n = (n << 8) | p[2 + i];
      hdr = 10;
    }
    bool masked = p[1] & 0x80;
    size_t key_at = hdr;
    if (masked) hdr += 4;
    if (buf.size() - at < hdr + n) break;
    ClientFrame f{(p[0] & 0x80) ? 1 : 0, p[0] & 0x0f, masked, std::string(buf.data() + at + hdr, n)};
    if (masked)
      for (size_t i = 0; i < n; i++) f.payload[i] = static_cast<char>(f.payload[i] ^ p[key_at + (i & 3)]);
    out.push_back(std::move(f));
    at += hdr + n;
  }
  buf.erase(0, at);
  return out;
}

// Reads everything waiting on fd (briefly polling) and decodes the frames.
inline std::vector<ClientFrame> read_client_frames(int fd, std::string &carry, int wait_ms = 50) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    carry.append(buf, static_cast<size_t>(n));
    wait_ms = 5;
  }
  return decode_client_frames(carry);
}

// Answers the client's pings as a server would (RFC 6455 5.5.3: a pong with
// the ping's bytes, unmasked), so a test's quiet server is not taken for a
// dead one.
inline void answer_pings(int fd, const std::vector<ClientFrame> &frames) {
  for (const ClientFrame &f : frames) {
    if (f.opcode != 9 || f.payload.size() > 125) continue;
    std::string pong = std::string("\x8a", 1) + char(f.payload.size()) + f.payload;
    if (write(fd, pong.data(), pong.size()) != static_cast<ssize_t>(pong.size())) return;
  }
}

// The JSON objects of the text frames.
inline std::vector<nlohmann::json> read_client_messages(int fd, std::string &carry, int wait_ms = 50) {
  std::vector<nlohmann::json> out;
  for (auto &f : read_client_frames(fd, carry, wait_ms))
    if (f.opcode == 1) out.push_back(nlohmann::json::parse(f.payload, nullptr, false));
  return out;
}

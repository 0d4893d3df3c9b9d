// A home router's answers are outside bytes: the SSDP answer, the device
// description and SOAP answers (XML), the HTTP response around them, and
// NAT-PMP datagrams. The first byte chooses the reader; each must refuse or
// give a terminated text inside its output, and a chosen control URL must be
// usable as a request line.
#include <cstdint>
#include <cstring>
#include <string>

#include "net/transport/http_client.h"
#include "net/transport/router_messages.h"

namespace {

void check_text(const char *out, size_t size) {
  if (memchr(out, '\0', size) == nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  const uint8_t which = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *t = text.c_str();
  char out[512];
  switch (which % 6) {
    case 0:
      if (rnet_hr_ssdp_location(t, out, sizeof out) && !out[0]) __builtin_trap();
      check_text(out, sizeof out);
      break;
    case 1: {
      char small[16];
      rnet_hr_xml_text(t, "NewExternalIPAddress", small, sizeof small);
      check_text(small, sizeof small);
      break;
    }
    case 2: {
      char ctl[512], type[96];
      if (rnet_hr_igd_control_url(t, "http://192.168.1.1:5000/rootDesc.xml", ctl, sizeof ctl, type, sizeof type)) {
        check_text(ctl, sizeof ctl);
        if (strpbrk(ctl, "\r\n")) __builtin_trap();
        char host[128], path[512];
        uint16_t port;
        rnet_http_url_parts(ctl, host, &port, path);
      }
      break;
    }
    case 3: {
      uint16_t port = 0, result = 0;
      rnet_hr_natpmp_parse_mapping(data + 1, size - 1, &port, &result);
      rnet_hr_natpmp_parse_address(data + 1, size - 1, out, 16);
      check_text(out, 16);
      break;
    }
    case 4: {
      int status = 0;
      const char *body = nullptr;
      size_t len = 0;
      if (rnet_hr_http_split(t, text.size(), &status, &body, &len) &&
          (body < t || body + len != t + text.size() || status < 0 || status > 999))
        __builtin_trap();
      break;
    }
    default: {
      char gw[16];
      rnet_hr_gateway_from_route(t, gw, sizeof gw);
      check_text(gw, sizeof gw);
      char host[128], path[512];
      uint16_t port = 0;
      if (rnet_http_url_parts(t, host, &port, path) && (port == 0 || !host[0])) __builtin_trap();
      rnet_hr_absolute_url(t, "http://10.0.0.1:80/a/b.xml", out, sizeof out);
      check_text(out, sizeof out);
      break;
    }
  }
  return 0;
}

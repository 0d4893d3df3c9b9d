/*
 * Builds and reads the messages used to find a home router and ask it for a port mapping: SSDP
 * answers, UPnP descriptions, SOAP bodies, NAT-PMP packets and HTTP responses. It opens no
 * sockets; apart from the kernel's route table, it works on bytes it is handed. On the UPnP path,
 * the SSDP location leads to a description, which yields the control URL and service type that the
 * SOAP body is then built for. On the NAT-PMP path, the default gateway is the router to ask, and
 * replies are checked against the request's opcode. Nothing is kept between calls.
 */
#include "net/transport/router_messages.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Copies len bytes of src into out as a terminated text, cut to the output size.
void copy_cut(char *out, size_t size, const char *src, size_t len) {
  if (!out || size == 0) return;
  // One byte is kept for the terminator: "abcd" into a size of 4 becomes "abc".
  if (len >= size) len = size - 1;
  if (len) memcpy(out, src, len);
  out[len] = '\0';
}

bool blank(char c) { return c == ' ' || c == '\t'; }

uint16_t be16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

// The first occurrence of needle in [hay, hay + len), or null.
const char *find_in(const char *hay, size_t len, const char *needle) {
  size_t n = strlen(needle);
  if (n == 0 || len < n) return nullptr;
  // Bounded by len and not by a terminator, because an HTTP response arrives as counted bytes.
  for (size_t i = 0; i + n <= len; i++)
    if (hay[i] == needle[0] && memcmp(hay + i, needle, n) == 0) return hay + i;
  return nullptr;
}

}  // namespace

extern "C" {

int rnet_hr_ssdp_location(const char *response, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!response) return 0;
  for (const char *line = response; *line;) {
    const char *end = strchr(line, '\n');
    size_t len = end ? size_t(end - line) : strlen(line);
    const char *colon = static_cast<const char *>(memchr(line, ':', len));
    // The colon must sit at offset 8, the length of "location", so longer names and a blank before
    // the colon do not match. Case is ignored, as header names allow.
    if (colon && colon - line == 8 && strncasecmp(line, "location", 8) == 0) {
      const char *v = colon + 1;
      const char *stop = line + len;
      while (v < stop && blank(*v)) v++;
      while (stop > v && (blank(stop[-1]) || stop[-1] == '\r' || stop[-1] == '\n')) stop--;
      copy_cut(out, size, v, size_t(stop - v));
      // The first location line decides: if its value is empty the result is 0, and later lines
      // are not tried.
      return out[0] != '\0';
    }
    if (!end) break;
    line = end + 1;
  }
  return 0;
}

int rnet_hr_xml_text(const char *xml, const char *name, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!xml || !name || !*name) return 0;
  size_t n = strlen(name);
  for (const char *p = strstr(xml, name); p; p = strstr(p + 1, name)) {
    // Only a name directly followed by ">" counts, which passes over longer names and tags with
    // attributes. A match at the very start has no character before it to test.
    if (p[n] != '>' || p == xml) continue;
    bool counts = p[-1] == '<';
    if (!counts && p[-1] == ':') {
      // A namespace prefix: the nearest "<" before the name opens a tag (not
      // "</") and no blank lies between it and the name. A prefix is short:
      // the walk back is bounded so hostile text cannot make it quadratic.
      const char *lt = p - 1;
      for (int k = 0; k < 128 && lt > xml && *lt != '<' && !blank(*lt) && *lt != '\n' && *lt != '\r' && *lt != '>'; k++)
        lt--;
      // Accepts "<u:name>" and turns down the closing "</u:name>".
      counts = *lt == '<' && lt[1] != '/';
    }
    if (!counts) continue;
    const char *text = p + n + 1;
    // The text runs to the next closing tag of any name, so this suits elements without children:
    // asked for "a", "<a><b>x</b></a>" gives "<b>x".
    const char *close = strstr(text, "</");
    if (!close) return 0;
    copy_cut(out, size, text, size_t(close - text));
    return 1;
  }
  return 0;
}

int rnet_hr_absolute_url(const char *url, const char *base, char *out, size_t size) {
  if (!url || !out || size == 0) return 0;
  const char *scheme = base ? strstr(base, "://") : nullptr;
  // A complete URL, or one with no usable base to join it to, is passed on as it stands.
  if (strstr(url, "://") || !scheme) {
    copy_cut(out, size, url, strlen(url));
    return 1;
  }
  char root[256], path[512];
  // Starts after "://" so that the slash found begins the path and is not part of the scheme.
  const char *slash = strchr(scheme + 3, '/');
  if (slash) {
    copy_cut(root, sizeof root, base, size_t(slash - base));
    copy_cut(path, sizeof path, slash, strlen(slash));
  } else {
    copy_cut(root, sizeof root, base, strlen(base));
    copy_cut(path, sizeof path, "/", 1);
  }
  if (url[0] == '/') {
    snprintf(out, size, "%s%s", root, url);
  } else {
    char *last = strrchr(path, '/');
    // Drops the base's last path segment: with a base path of /d/x.xml, the url "ctl" becomes
    // /d/ctl after the root, while "/ctl" would replace the whole path.
    if (last) last[1] = '\0';
    snprintf(out, size, "%s%s%s", root, path, url);
  }
  return 1;
}

int rnet_hr_igd_control_url(const char *xml, const char *location, char *control_url, size_t control_size,
                            char *service_type, size_t service_size) {
  if (!control_url || control_size == 0 || !service_type || service_size == 0) return 0;
  control_url[0] = '\0';
  service_type[0] = '\0';
  if (!xml) return 0;
  // In order of preference. The types form the outer loop, so a WANIPConnection:2 block wins even
  // when a :1 block stands earlier in the description.
  static const char *const kTypes[] = {
      "urn:schemas-upnp-org:service:WANIPConnection:2",
      "urn:schemas-upnp-org:service:WANIPConnection:1",
      "urn:schemas-upnp-org:service:WANPPPConnection:1",
  };
  char base[512];
  // A relative control URL is resolved against URLBase when the description has one, otherwise
  // against the location it was fetched from.
  if (!rnet_hr_xml_text(xml, "URLBase", base, sizeof base) || !base[0])
    copy_cut(base, sizeof base, location ? location : "", location ? strlen(location) : 0);
  for (const char *type : kTypes) {
    for (const char *s = strstr(xml, "<service>"); s; s = strstr(s + 1, "<service>")) {
      // Only the block's first 2,047 characters count, so its end is looked
      // for no further: a description without closing tags stays linear.
      const char *body = s + 9;
      // The extra 10 characters are the length of "</service>", so a closing tag that starts right
      // after the 2,047th character is still found.
      size_t avail = strnlen(body, 2047 + 10);
      const char *end = static_cast<const char *>(memmem(body, avail, "</service>", 10));
      size_t len = end ? size_t(end - body) : avail;
      char block[2048];
      copy_cut(block, sizeof block, body, len);
      char got[128];
      if (!rnet_hr_xml_text(block, "serviceType", got, sizeof got) || strcmp(got, type) != 0) continue;
      char ctl[512];
      // A matching block without a control URL ends the search for this type, and the next type is
      // tried.
      if (!rnet_hr_xml_text(block, "controlURL", ctl, sizeof ctl) || !ctl[0]) break;
      // A control URL that could end the request line early is refused.
      if (strpbrk(ctl, "\r\n")) return 0;
      char absolute[1024];
      rnet_hr_absolute_url(ctl, base[0] ? base : nullptr, absolute, sizeof absolute);
      // Tested again after joining, since the base may bring in a line break of its own. A URL too
      // long for the caller is refused, because a cut one would name a different resource.
      if (strpbrk(absolute, "\r\n") || strlen(absolute) >= control_size) return 0;
      copy_cut(control_url, control_size, absolute, strlen(absolute));
      copy_cut(service_type, service_size, type, strlen(type));
      return 1;
    }
  }
  return 0;
}

int rnet_hr_soap_body(const char *service_type, const char *action, const RNetSoapArg *args, int count, char *out,
                      size_t size) {
  if (!service_type || !action || !out || size == 0 || count < 0 || (count > 0 && !args)) return 0;
  out[0] = '\0';
  size_t at = 0;
  auto put = [&](int n) {
    // snprintf returns the length it wanted to write, so a result equal to the room left already
    // means the text was cut: 10 characters do not fit in 10 bytes with the terminator.
    if (n < 0 || size_t(n) >= size - at) {
      at = size;
      return false;
    }
    at += size_t(n);
    return true;
  };
  if (!put(snprintf(out, size,
                    "<?xml version=\"1.0\"?>\r\n"
                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                    "<s:Body><u:%s xmlns:u=\"%s\">",
                    action, service_type)))
    return out[0] = '\0', 0;
  for (int i = 0; i < count; i++) {
    const char *name = args[i].name ? args[i].name : "";
    const char *value = args[i].value ? args[i].value : "";
    // Any piece that does not fit empties out, so a half-written envelope is never left for
    // sending. A null value gives an empty element.
    if (!put(snprintf(out + at, size - at, "<%s>%s</%s>", name, value, name))) return out[0] = '\0', 0;
  }
  if (!put(snprintf(out + at, size - at, "</u:%s></s:Body></s:Envelope>\r\n", action))) return out[0] = '\0', 0;
  return 1;
}

// Version 0, opcode 1 for a UDP mapping, two reserved bytes, then the ports and the lifetime in
// seconds. Shifting the bytes out gives network order on any machine: port 7777 (0x1E61) becomes
// 0x1E, 0x61. A lifetime of 0 asks for the mapping's removal.
void rnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime) {
  if (!out) return;
  const uint8_t req[12] = {0,
                           1,
                           0,
                           0,
                           uint8_t(internal_port >> 8),
                           uint8_t(internal_port),
                           uint8_t(external_port >> 8),
                           uint8_t(external_port),
                           uint8_t(lifetime >> 24),
                           uint8_t(lifetime >> 16),
                           uint8_t(lifetime >> 8),
                           uint8_t(lifetime)};
  memcpy(out, req, sizeof req);
}

void rnet_hr_natpmp_address_request(uint8_t out[2]) {
  if (!out) return;
  out[0] = 0;
  out[1] = 0;
}

int rnet_hr_natpmp_parse_mapping(const uint8_t *data, size_t len, uint16_t *mapped_port, uint16_t *result_code) {
  // A reply carries the request's opcode plus 128, so 129 answers a mapping request.
  if (!data || len < 16 || data[0] != 0 || data[1] != 129) return 0;
  uint16_t result = be16(data + 2);
  // Stored before the test, so that a caller can tell a refusal by the router from a packet that
  // is no mapping reply, which leaves it untouched.
  if (result_code) *result_code = result;
  if (result != 0) return 0;
  // Bytes 10 and 11 hold the external port actually granted, which may differ from the one asked
  // for.
  if (mapped_port) *mapped_port = be16(data + 10);
  return 1;
}

int rnet_hr_natpmp_parse_address(const uint8_t *data, size_t len, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  // 128 answers opcode 0, the address request. A non-zero result code means there is no address to
  // read.
  if (!data || len < 12 || data[0] != 0 || data[1] != 128 || be16(data + 2) != 0) return 0;
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", data[8], data[9], data[10], data[11]);
  copy_cut(out, size, text, strlen(text));
  return 1;
}

int rnet_hr_default_gateway(char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  FILE *f = fopen("/proc/net/route", "re");
  if (!f) return 0;
  // The kernel's listing is a few lines per route; 64 KiB holds far more than a desktop has.
  static constexpr size_t kMax = 65536;
  char *text = static_cast<char *>(malloc(kMax));
  int ok = 0;
  if (text) {
    // One byte is left free, because the parser expects terminated text.
    size_t n = fread(text, 1, kMax - 1, f);
    text[n] = '\0';
    ok = rnet_hr_gateway_from_route(text, out, size);
    free(text);
  }
  fclose(f);
  return ok;
}

int rnet_hr_gateway_from_route(const char *table, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!table) return 0;
  // Starting at the first line break skips the table's heading line.
  const char *line = strchr(table, '\n');
  while (line) {
    line++;
    const char *end = strchr(line, '\n');
    size_t len = end ? size_t(end - line) : strlen(line);
    char row[256];
    copy_cut(row, sizeof row, line, len);
    char iface[64], dest[16], gw[16];
    // A destination of zeros marks a default route, and a gateway of zeros means the route has no
    // router. The first row that passes wins; the metric is not compared.
    if (sscanf(row, "%63s %15s %15s", iface, dest, gw) == 3 && strcmp(dest, "00000000") == 0 &&
        strcmp(gw, "00000000") != 0 && strlen(gw) == 8 && strspn(gw, "0123456789abcdefABCDEF") == 8) {
      // On a little-endian machine the kernel prints the address with its first byte lowest, so
      // the number is taken apart from the low end: "0101A8C0" gives 192 (C0), then 168 (A8), 1
      // and 1.
      unsigned long v = strtoul(gw, nullptr, 16);
      char text[16];
      snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, (v >> 24) & 0xFF);
      copy_cut(out, size, text, strlen(text));
      return 1;
    }
    line = end;
  }
  return 0;
}

int rnet_hr_http_split(const char *response, size_t len, int *status, const char **body, size_t *body_len) {
  // 12 is the length of "HTTP/1.1 200", the shortest useful status line.
  if (!response || len < 12 || memcmp(response, "HTTP/", 5) != 0) return 0;
  const char *sp = static_cast<const char *>(memchr(response, ' ', len));
  if (!sp) return 0;
  const char *end = response + len;
  const char *d = sp + 1;
  int code = 0, digits = 0;
  while (d < end && *d >= '0' && *d <= '9' && digits < 3) code = code * 10 + (*d++ - '0'), digits++;
  if (digits == 0) return 0;
  // The body starts after the first blank line. Bare line feeds are tried only when no CRLF pair
  // is found; with neither, the body is empty. It points into response, so it lasts only as long
  // as that buffer.
  const char *b = find_in(response, len, "\r\n\r\n");
  if (b) {
    b += 4;
  } else if ((b = find_in(response, len, "\n\n")) != nullptr) {
    b += 2;
  } else {
    b = end;
  }
  if (status) *status = code;
  if (body) *body = b;
  if (body_len) *body_len = size_t(end - b);
  return 1;
}

int rnet_hr_is_ipv4(const char *text) {
  in_addr a;
  // The any-address parses correctly but names no host, so it is turned down.
  return text && inet_pton(AF_INET, text, &a) == 1 && a.s_addr != 0;
}

}  // extern "C"

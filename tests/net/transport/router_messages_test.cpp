// The router dialogue's texts and datagrams, from fixtures written after the
// UPnP IGD, SSDP and NAT-PMP (RFC 6886) documents.
#include "net/transport/router_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The output buffer starts uninitialised and is compared for the missing cases too, so the parser
// has to leave an empty string when it returns 0. Header names match in any letter case, a bare LF
// ends a line as well as CRLF does, and blanks and tabs around the value are trimmed.
TEST(RouterMessages, SsdpLocationIsFoundOnlyAsItsOwnHeader) {
  struct Case {
    const char *answer;
    int found;
    const char *value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n", 1,
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nlocation:\t http://10.0.0.1/d.xml \t\r\n", 1, "http://10.0.0.1/d.xml"},
      {"HTTP/1.1 200 OK\nLoCaTiOn:http://a/b\n", 1, "http://a/b"},
      {"HTTP/1.1 200 OK\r\nLOCATION : http://192.168.1.1/x\r\n\r\n", 0, ""},  // blank before the colon
      {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n\r\n", 0, ""},                       // empty value
      {"HTTP/1.1 200 OK\r\nX-LOCATION: http://192.168.1.1/x\r\n", 0, ""},
      {"", 0, ""},
  };
  for (const Case &c : cases) {
    char out[128];
    EXPECT_EQ(rnet_hr_ssdp_location(c.answer, out, sizeof out), c.found) << c.answer;
    EXPECT_STREQ(out, c.value) << c.answer;
  }
  char small[8];
  EXPECT_EQ(rnet_hr_ssdp_location("LOCATION: http://192.168.1.1/x\r\n", small, sizeof small), 1);
  EXPECT_STREQ(small, "http://");
  EXPECT_EQ(rnet_hr_ssdp_location(nullptr, small, sizeof small), 0);
}

// The lookup takes a bare element name and ignores any namespace prefix in the text. Its result
// tells "absent or malformed" (0) from "present but empty" (1 with an empty string), a difference
// callers can rely on.
TEST(RouterMessages, ElementTextTakesPrefixedElementsButNotClosingTags) {
  const char *soap =
      "<s:Envelope><s:Body><u:GetExternalIPAddressResponse xmlns:u=\"urn:x\">"
      "<NewExternalIPAddress>203.0.113.9</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
  char out[64];
  ASSERT_EQ(rnet_hr_xml_text(soap, "NewExternalIPAddress", out, sizeof out), 1);
  EXPECT_STREQ(out, "203.0.113.9");
  ASSERT_EQ(rnet_hr_xml_text("<a><u:Name>v1</u:Name></a>", "Name", out, sizeof out), 1);
  EXPECT_STREQ(out, "v1");
  // A closing tag alone is not the element; nor is a name inside an attribute or after a blank.
  EXPECT_EQ(rnet_hr_xml_text("<a></Name>text</a>", "Name", out, sizeof out), 0);
  EXPECT_EQ(rnet_hr_xml_text("<a></u:Name>text</a>", "Name", out, sizeof out), 0);
  // The attribute value holds "x:Name" followed by a closing angle bracket, which looks like the
  // end of a prefixed opening tag. A search that only looks for the name and then checks the
  // characters beside it would wrongly return "text".
  EXPECT_EQ(rnet_hr_xml_text("<a b=\"x:Name>\">text</a>", "Name", out, sizeof out), 0);
  // The name has to match as a whole; a longer name that begins with it is another element.
  EXPECT_EQ(rnet_hr_xml_text("<NameX>v</NameX>", "Name", out, sizeof out), 0);
  // Without a closing tag there is no telling where the text ends, so the rest of the document is
  // not taken as the value.
  EXPECT_EQ(rnet_hr_xml_text("<Name>unterminated", "Name", out, sizeof out), 0);
  ASSERT_EQ(rnet_hr_xml_text("<Name></Name>", "Name", out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  char small[4];
  // A value that does not fit is cut and still reported as found: 4 bytes leave room for "abc" and
  // the terminator.
  ASSERT_EQ(rnet_hr_xml_text("<Name>abcdef</Name>", "Name", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
}

// A leading slash replaces the whole path after host and port, while a plain relative name
// replaces only what follows the last slash of the base path. A base without a path gets the
// missing slash. An absolute URL passes unchanged, and so does any URL whose base is null or has
// no scheme, with the result still 1.
TEST(RouterMessages, AbsoluteUrls) {
  struct Case {
    const char *url, *base, *want;
  } cases[] = {
      {"ctl/IPConn", "http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:5000/ctl/IPConn"},
      {"/ctl/IPConn", "http://192.168.1.1:5000/a/b/rootDesc.xml", "http://192.168.1.1:5000/ctl/IPConn"},
      {"ctl", "http://192.168.1.1:5000/a/b/rootDesc.xml", "http://192.168.1.1:5000/a/b/ctl"},
      {"ctl", "http://192.168.1.1:5000", "http://192.168.1.1:5000/ctl"},
      {"http://10.0.0.1/x", "http://192.168.1.1/", "http://10.0.0.1/x"},
      {"ctl", "no-scheme", "ctl"},
      {"ctl", nullptr, "ctl"},
  };
  for (const Case &c : cases) {
    char out[256];
    ASSERT_EQ(rnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want) << c.url;
  }
  char out[8];
  EXPECT_EQ(rnet_hr_absolute_url(nullptr, "http://a/", out, sizeof out), 0);
  ASSERT_EQ(rnet_hr_absolute_url("/long/path", "http://a/", out, sizeof out), 1);
  EXPECT_STREQ(out, "http://");
}

// Builds one service block of a device description. Both arguments go in without escaping, which
// lets a test place raw line breaks in the control URL.
std::string service(const char *type, const char *control) {
  return std::string("<service><serviceType>") + type + "</serviceType><serviceId>x</serviceId><controlURL>" +
         control + "</controlURL></service>";
}

TEST(RouterMessages, ControlUrlPrefersWanIpTwoThenOneThenPpp) {
  const char *loc = "http://192.168.1.1:5000/rootDesc.xml";
  // Version 1 stands before version 2 here, and an unrelated service before both, so taking the
  // first match in document order would give "/ctl/one" or "/L3F". The winning URL is relative and
  // also has to be resolved against the location.
  std::string both = "<root><serviceList>" + service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/L3F") +
                     service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl/one") +
                     service("urn:schemas-upnp-org:service:WANIPConnection:2", "ctl/two") + "</serviceList></root>";
  char ctl[512], type[96];
  ASSERT_EQ(rnet_hr_igd_control_url(both.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 1);
  EXPECT_STREQ(ctl, "http://192.168.1.1:5000/ctl/two");
  EXPECT_STREQ(type, "urn:schemas-upnp-org:service:WANIPConnection:2");

  std::string ppp = "<root>" + service("urn:schemas-upnp-org:service:WANPPPConnection:1", "/ppp") + "</root>";
  // The PPP service is taken when the description has no WANIPConnection service of either
  // version.
  ASSERT_EQ(rnet_hr_igd_control_url(ppp.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 1);
  EXPECT_STREQ(ctl, "http://192.168.1.1:5000/ppp");

  // URLBase replaces the location as the base.
  std::string based = "<root><URLBase>http://192.168.1.1:8080/</URLBase>" +
                      service("urn:schemas-upnp-org:service:WANIPConnection:1", "ctl") + "</root>";
  // The port tells which base was used: 8080 comes from URLBase, 5000 would come from the
  // location.
  ASSERT_EQ(rnet_hr_igd_control_url(based.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 1);
  EXPECT_STREQ(ctl, "http://192.168.1.1:8080/ctl");

  // No WAN connection service, an empty control URL, or one that would break the request line.
  std::string none = "<root>" + service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/L3F") + "</root>";
  EXPECT_EQ(rnet_hr_igd_control_url(none.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 0);
  std::string empty = "<root>" + service("urn:schemas-upnp-org:service:WANIPConnection:1", "") + "</root>";
  EXPECT_EQ(rnet_hr_igd_control_url(empty.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 0);
  std::string crlf =
      "<root>" + service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl\r\nX-Evil: 1") + "</root>";
  EXPECT_EQ(rnet_hr_igd_control_url(crlf.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 0);
  // The last successful call left the 8080 URL in this buffer, so an empty string here shows that
  // a refusal clears the output and no stale URL stays behind.
  EXPECT_STREQ(ctl, "");
  // A service block is read to 2,047 characters: a control URL beyond them is not seen.
  std::string padded = "<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>" +
                       std::string(2000, ' ') + "<controlURL>/ctl</controlURL></service></root>";
  EXPECT_EQ(rnet_hr_igd_control_url(padded.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 0);
  // About 80 characters of markup come before the padding. With 2,000 blanks the control URL
  // starts near character 2,080, past the limit; with 1,900 it ends near 2,010 and is read.
  padded.replace(padded.find(std::string(2000, ' ')), 2000, std::string(1900, ' '));
  EXPECT_EQ(rnet_hr_igd_control_url(padded.c_str(), loc, ctl, sizeof ctl, type, sizeof type), 1);
}

TEST(RouterMessages, SoapBodyIsTheStandardEnvelope) {
  // Arguments are written in array order, and an empty value still produces its opening and
  // closing tags, as the expected text shows for NewRemoteHost.
  const RNetSoapArg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", "7777"}, {"NewProtocol", "UDP"}};
  char out[1024];
  ASSERT_EQ(rnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args, 3, out,
                              sizeof out),
            1);
  EXPECT_STREQ(out,
               "<?xml version=\"1.0\"?>\r\n"
               "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
               "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
               "<NewRemoteHost></NewRemoteHost><NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol>"
               "</u:DeletePortMapping></s:Body></s:Envelope>\r\n");
  // strlen leaves out the terminator, so full + 1 is the smallest size that can succeed.
  size_t full = strlen(out);
  // Exactly fitting (with its terminator) succeeds; one byte less does not, and leaves an empty text.
  EXPECT_EQ(rnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args, 3, out,
                              full + 1),
            1);
  EXPECT_EQ(rnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args, 3, out,
                              full),
            0);
  EXPECT_STREQ(out, "");
}

TEST(RouterMessages, NatPmpRequestsAndAnswers) {
  uint8_t req[12];
  rnet_hr_natpmp_mapping_request(req, 7777, 7778, 7200);
  // Ports and lifetime are big-endian: 7777 is 0x1E61, 7778 is 0x1E62 and 7200 seconds is 0x1C20.
  // Byte 1 is the opcode for a UDP mapping, followed by two reserved zero bytes.
  const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
  EXPECT_EQ(0, memcmp(req, want, 12));
  // Filled with nonzero values so that the zeros checked below must have been written by the call.
  uint8_t areq[2] = {9, 9};
  rnet_hr_natpmp_address_request(areq);
  EXPECT_EQ(areq[0], 0);
  EXPECT_EQ(areq[1], 0);

  // An answer carries the request's opcode plus 128, here 129. Bytes 2 and 3 are the result code,
  // 4 to 7 the router's epoch, 8 and 9 the internal port, and 10 and 11 the granted external port,
  // which is the one returned.
  uint8_t map[16] = {0, 129, 0, 0, 0, 0, 0, 5, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
  uint16_t port = 0, result = 99;
  ASSERT_EQ(rnet_hr_natpmp_parse_mapping(map, sizeof map, &port, &result), 1);
  EXPECT_EQ(port, 7778);
  EXPECT_EQ(result, 0);
  map[3] = 2;  // not authorised
  port = 0;
  // A refusal by the router returns 0 but still hands over its result code, and the port variable
  // is not filled from the answer.
  EXPECT_EQ(rnet_hr_natpmp_parse_mapping(map, sizeof map, &port, &result), 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(port, 0);
  map[3] = 0;
  result = 99;
  EXPECT_EQ(rnet_hr_natpmp_parse_mapping(map, 15, &port, &result), 0);  // short
  map[1] = 128;
  EXPECT_EQ(rnet_hr_natpmp_parse_mapping(map, sizeof map, &port, &result), 0);  // another opcode
  // Neither the short datagram nor the one with another opcode touched result. That lets a caller
  // tell a router's refusal, which sets the code, from a datagram that is no mapping answer at
  // all.
  EXPECT_EQ(result, 99);

  // The address sits in the last four bytes, in the order it is written. The parser refuses a
  // short datagram, a nonzero result code or a version byte other than 0; each is tried below with
  // the other fields valid.
  uint8_t addr[12] = {0, 128, 0, 0, 0, 0, 0, 5, 203, 0, 113, 7};
  char text[16];
  ASSERT_EQ(rnet_hr_natpmp_parse_address(addr, sizeof addr, text, sizeof text), 1);
  EXPECT_STREQ(text, "203.0.113.7");
  EXPECT_EQ(rnet_hr_natpmp_parse_address(addr, 11, text, sizeof text), 0);
  addr[3] = 3;
  EXPECT_EQ(rnet_hr_natpmp_parse_address(addr, sizeof addr, text, sizeof text), 0);
  addr[3] = 0;
  addr[0] = 1;
  EXPECT_EQ(rnet_hr_natpmp_parse_address(addr, sizeof addr, text, sizeof text), 0);
}

TEST(RouterMessages, GatewayFromTheKernelsRouteListing) {
  const char *head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // 0101A8C0 is 192.168.1.1 (lowest byte first); the first default route has no next hop.
  std::string table = std::string(head) + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
                      "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
                      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
                      "eth1\t00000000\t0100000A\t0003\t0\t0\t200\t00000000\t0\t0\t0\n";
  char gw[48];
  // The subnet route is passed over because its destination is not zero, and the wg0 default route
  // because its gateway is zero. Read lowest byte first, C0 A8 01 01 gives 192.168.1.1.
  ASSERT_EQ(rnet_hr_gateway_from_route(table.c_str(), gw, sizeof gw), 1);
  EXPECT_STREQ(gw, "192.168.1.1");
  EXPECT_EQ(rnet_hr_gateway_from_route(head, gw, sizeof gw), 0);
  // The header line is never a route, and a malformed gateway column is skipped.
  EXPECT_EQ(rnet_hr_gateway_from_route("x 00000000 0101A8C0\n", gw, sizeof gw), 0);
  // Here the first line serves as the header and the second is a default route whose gateway holds
  // a Z, which is no hex digit.
  EXPECT_EQ(rnet_hr_gateway_from_route("h\ne 00000000 01Z1A8C0\n", gw, sizeof gw), 0);
  char small[6];
  // A cut address still returns 1, so the result does not tell a caller that the buffer was too
  // small. The longest dotted address needs 16 bytes with its terminator.
  ASSERT_EQ(rnet_hr_gateway_from_route(table.c_str(), small, sizeof small), 1);
  EXPECT_STREQ(small, "192.1");
}

// The head ends at the first blank line, written with CRLF or with bare LF; without one the body
// is empty and the status still counts. "HTTP/1.1 200" is exactly 12 bytes, the shortest text that
// can hold a status.
TEST(RouterMessages, HttpSplit) {
  struct Case {
    const char *text;
    int ok, status;
    const char *body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n<xml/>", 1, 200, "<xml/>"},
      {"HTTP/1.0 500 Internal\nA: b\n\nerr", 1, 500, "err"},
      {"HTTP/1.1 404 Not Found", 1, 404, ""},
      {"HTTP/1.1 20", 0, 0, ""},            // shorter than 12 bytes
      {"HTTP/1.1 OK  \r\n\r\n", 0, 0, ""},  // no number
      {"HTXP/1.1 200 OK\r\n\r\n", 0, 0, ""},
  };
  for (const Case &c : cases) {
    int status = 0;
    const char *body = nullptr;
    size_t len = 0;
    EXPECT_EQ(rnet_hr_http_split(c.text, strlen(c.text), &status, &body, &len), c.ok) << c.text;
    // The outputs are compared only after a successful split; a failed one is held to its return
    // value alone.
    if (!c.ok) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::string(body, len), c.body);
  }
}

TEST(RouterMessages, ExternalAddressMustBeDottedIpv4) {
  for (const char *good : {"203.0.113.5", "1.2.3.4"}) EXPECT_EQ(rnet_hr_is_ipv4(good), 1) << good;
  for (const char *bad : {"0.0.0.0", "", "host.example", "1.2.3", "1.2.3.4\"}", "1.2.3.4 ", "::1", "256.1.1.1"})
    EXPECT_EQ(rnet_hr_is_ipv4(bad), 0) << bad;
  EXPECT_EQ(rnet_hr_is_ipv4(nullptr), 0);
}

}  // namespace

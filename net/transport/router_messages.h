// The texts and datagrams of the home-router dialogue: the SSDP answer's
// LOCATION, element text of the device description, URL joining, the choice of
// the WAN connection service, SOAP 1.1 action bodies, NAT-PMP (RFC 6886)
// requests and answers, the default gateway from the IPv4 route table, and the
// split of an HTTP response. Every reader takes the router's bytes as hostile:
// it returns 0 instead of guessing and never writes past its output size
// (texts are cut and always terminated).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_NATPMP_PORT 5351

// One SOAP argument: <name>value</name>.
typedef struct RNetSoapArg {
  const char *name;
  const char *value;
} RNetSoapArg;

// 1 and the LOCATION header's value of an SSDP answer when it is non-empty, else 0.
int rnet_hr_ssdp_location(const char *response, char *out, size_t size);
// 1 and the text of the first element called name (a namespace prefix allowed), else 0.
int rnet_hr_xml_text(const char *xml, const char *name, char *out, size_t size);
// The URL made absolute against base (null: copied); 0 only for a null URL or output.
int rnet_hr_absolute_url(const char *url, const char *base, char *out, size_t size);
// 1 with the absolute control URL and the service type of the first WAN
// connection service (WANIPConnection:2, then :1, then WANPPPConnection:1).
int rnet_hr_igd_control_url(const char *xml, const char *location, char *control_url, size_t control_size,
                            char *service_type, size_t service_size);
// 1 when the SOAP envelope for action with its arguments fits in out, else 0.
int rnet_hr_soap_body(const char *service_type, const char *action, const RNetSoapArg *args, int count, char *out,
                      size_t size);
// Writes the 12-byte NAT-PMP UDP mapping request.
void rnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime);
// The 2-byte NAT-PMP external address request.
void rnet_hr_natpmp_address_request(uint8_t out[2]);
// 1 with the mapped external port for a successful UDP mapping response;
// the result code is written whenever the header is valid; 0 otherwise.
int rnet_hr_natpmp_parse_mapping(const uint8_t *data, size_t len, uint16_t *mapped_port, uint16_t *result_code);
// 1 and the external address as a dotted quad for a successful external address response, else 0.
int rnet_hr_natpmp_parse_address(const uint8_t *data, size_t len, char *out, size_t size);
// 1 and the default gateway as a dotted quad from the system's route table, else 0.
int rnet_hr_default_gateway(char *out, size_t size);
// The same from a text route table in the layout of /proc/net/route.
int rnet_hr_gateway_from_route(const char *table, char *out, size_t size);
// 1 with the status code and the body of an HTTP response, 0 when the text is not one.
int rnet_hr_http_split(const char *response, size_t len, int *status, const char **body, size_t *body_len);
// 1 when text is a dotted IPv4 address (inet_pton's form) other than 0.0.0.0.
int rnet_hr_is_ipv4(const char *text);

#ifdef __cplusplus
}
#endif

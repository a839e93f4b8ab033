#pragma once

// The SIP message layer: one message per UDP datagram, parsed into a `SipMessage` and built back
// into the fixed text forms that every gateway sees. Pure functions: nothing here opens a socket
// or keeps state between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "net/udp_socket.h"

namespace solvane {

inline constexpr std::uint16_t kDefaultSipPort = 5060;

using SipHeaders = std::vector<std::pair<std::string, std::string>>;

/// One parsed datagram. Header names are lower case with compact forms expanded; values are
/// trimmed and continuation lines folded in.
struct SipMessage {
  std::string method;  ///< upper case; empty in a response
  std::string uri;     ///< as received; empty in a response
  std::string reason;  ///< of a response
  SipHeaders headers;
  std::string body;  ///< cut to the Content-Length
  std::uint16_t code = 0;
  bool is_request = false;
  /// The Content-Length promises more than the datagram holds: it was cut on its way.
  bool truncated = false;
};

inline constexpr std::size_t kMaxSipHeaders = 60;

/// Nothing when the datagram is not a well-formed message.
std::optional<SipMessage> sip_parse(std::string_view datagram);

/// The first header of that lower-case name.
std::optional<std::string> sip_header(const SipHeaders& headers, std::string_view name);
std::string sip_header_or_empty(const SipHeaders& headers, std::string_view name);
std::vector<std::string> sip_via_values(const SipHeaders& headers);
/// A parameter after the last ">" (or anywhere without one), double quotes taken off.
std::optional<std::string> sip_param(std::string_view value, std::string_view name);
/// The URI in angle brackets, else what stands before the first ";".
std::string sip_uri_of(std::string_view value);
/// The lifetime that a REGISTER asks for: the Expires header, else the Contact's parameter.
std::optional<std::uint64_t> sip_expires_of(const SipHeaders& headers);
/// "<uri>;expires=n" for the registrar's answer.
std::string sip_contact_expires(std::string_view contact, std::uint64_t seconds);
/// The user part of a SIP or tel URI.
std::string sip_uri_user(std::string_view uri);

/// A Via value as echoed towards `source`: a bare ";rport" gets the port and address it came from.
std::string sip_via_echo(std::string_view via, const Endpoint& source);

/// What a request is built from. The local address and port are those of the Via.
struct SipRequestParts {
  std::string_view method;
  std::string_view uri;
  std::string_view branch;
  std::string_view from;
  std::string_view to;
  std::string_view call_id;
  std::uint32_t cseq = 1;
  std::optional<std::string_view> contact;
  std::vector<std::string> extra_lines;
  std::string_view body;
};
std::string sip_request_text(const SipRequestParts& parts, std::string_view local_ip,
                             std::uint16_t local_port);

/// A response to `request_headers`, which came from `source`. A To tag is added only when the
/// request's To has none.
struct SipResponseParts {
  std::uint16_t code = 200;
  std::string_view reason;
  std::optional<std::string_view> to_tag;
  std::vector<std::string> extra_lines;
  std::string_view body;
};
std::string sip_response_text(const SipHeaders& request_headers, const Endpoint& source,
                              const SipResponseParts& parts);

/// An ACK or CANCEL of the studio's INVITE: no Contact, no body.
std::string sip_short_request_text(std::string_view method, std::string_view uri,
                                   std::string_view branch, std::string_view from,
                                   std::string_view to, std::string_view call_id,
                                   std::uint32_t cseq, std::string_view local_ip,
                                   std::uint16_t local_port);

/// The current UTC time as "%a, %d %b %Y %H:%M:%S GMT", in English.
std::string sip_date(std::int64_t unix_seconds);

/// Characters drawn uniformly from a-z and 0-9 by the system's random source.
std::string phone_random_token(std::size_t count);
/// "z9hG4bK" and random characters.
std::string sip_new_branch(std::size_t count = 14);
/// A fresh tag for this side of a dialog.
std::string sip_dialog_tag();
/// A tag for a final response that starts no dialog (a refusal, OPTIONS, REGISTER).
std::string sip_response_tag();

/// The line's object of the "phones" settings, or null.
const Json& phone_line_settings(const Json& settings, std::size_t line);
/// The line's name, else "Line <n>".
std::string phone_line_label(const Json& settings, std::size_t line);
/// Digits, "+", "*" and "#", at most 24.
std::string phone_clean_number(std::string_view text);
/// The last nine ASCII digits, by which two numbers match.
std::string phone_number_key(std::string_view text);
/// How many lines the settings configure, at most four.
std::size_t phone_line_count(const Json& settings);

/// "ip:port", an IPv6 address in brackets.
std::string endpoint_text(const Endpoint& endpoint);
/// The host (and port, 5060 without one) of a SIP URI or gateway text, resolved. May block on a
/// host name.
std::optional<Endpoint> sip_gateway_addr(std::string_view text);
/// The local address used towards the peer, else 127.0.0.1.
std::string sip_local_ip(const Endpoint& peer);

}  // namespace solvane

#include "phone/sip_message.h"

#include <ctime>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kStatusPrefix = "SIP/2.0 ";
constexpr std::size_t kMaxMethodLetters = 12;
constexpr std::size_t kDialogTagChars = 10;
constexpr std::size_t kResponseTagChars = 8;
constexpr std::size_t kMaxCleanNumber = 24;
constexpr std::size_t kNumberKeyDigits = 9;
constexpr std::string_view kAllow = "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, NOTIFY";

std::string expand_compact(std::string name) {
  if (name.size() != 1) return name;
  switch (name[0]) {
    case 'c':
      return "content-type";
    case 'f':
      return "from";
    case 'i':
      return "call-id";
    case 'k':
      return "supported";
    case 'l':
      return "content-length";
    case 'm':
      return "contact";
    case 't':
      return "to";
    case 'v':
      return "via";
    default:
      return name;
  }
}

bool is_ascii_letters(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

/// Splits at each CR LF; a bare LF stays inside its line.
std::vector<std::string_view> crlf_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find(kCrLf);
    if (end == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + kCrLf.size());
  }
}

bool parse_start_line(std::string_view line, SipMessage& message) {
  if (line.starts_with(kStatusPrefix)) {
    const std::string_view rest = line.substr(kStatusPrefix.size());
    const auto blank = rest.find(' ');
    const auto code = parse_integer<std::uint16_t>(rest.substr(0, blank));
    if (!code || rest.substr(0, blank).starts_with('-')) return false;
    message.code = *code;
    if (blank != std::string_view::npos) message.reason = std::string(rest.substr(blank + 1));
    return true;
  }
  const auto words = split_words(line);
  if (words.size() < 3 || words[2] != "SIP/2.0") return false;
  // ASCII only: a full case mapping would read a dotless "ı" as "I".
  message.method = ascii_upper(words[0]);
  if (message.method.empty() || message.method.size() > kMaxMethodLetters ||
      !is_ascii_letters(message.method)) {
    return false;
  }
  message.uri = std::string(words[1]);
  message.is_request = true;
  return true;
}

/// Cuts at most `length` bytes without splitting a character; empty when it would.
std::string cut_body(std::string_view body, std::uint64_t length) {
  if (length >= body.size()) return std::string(body);
  const std::string_view cut = body.substr(0, length);
  return is_valid_utf8(cut) ? std::string(cut) : std::string();
}

std::string header_lines(std::string_view name, const std::vector<std::string>& values) {
  std::string text;
  for (const auto& value : values) text += fmt::format("{}: {}\r\n", name, value);
  return text;
}

std::string_view after_prefixes(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

std::optional<SipMessage> sip_parse(std::string_view datagram) {
  if (!is_valid_utf8(datagram)) return std::nullopt;
  std::string_view head;
  std::string_view body;
  if (const auto split = split_once(datagram, "\r\n\r\n")) {
    head = split->first;
    body = split->second;
  } else {
    head = trim_end(datagram);
  }
  const auto lines = crlf_lines(head);
  SipMessage message;
  if (!parse_start_line(trim(lines.front()), message)) return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if ((line.starts_with(' ') || line.starts_with('\t')) && !message.headers.empty()) {
      auto& value = message.headers.back().second;
      value += ' ';
      value += trim(line);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    message.headers.emplace_back(expand_compact(ascii_lower(trim(line.substr(0, colon)))),
                                 std::string(trim(line.substr(colon + 1))));
    if (message.headers.size() > kMaxSipHeaders) return std::nullopt;
  }
  if (message.headers.empty()) return std::nullopt;
  const auto length = sip_header(message.headers, "content-length");
  const auto parsed = length ? parse_integer<std::uint64_t>(*length) : std::nullopt;
  message.body = parsed ? cut_body(body, *parsed) : std::string(body);
  message.truncated = parsed.value_or(0) > body.size();
  for (const auto* required : {"call-id", "cseq", "from", "to"}) {
    if (!sip_header(message.headers, required)) return std::nullopt;
  }
  return message;
}

std::optional<std::string> sip_header(const SipHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string sip_header_or_empty(const SipHeaders& headers, std::string_view name) {
  return sip_header(headers, name).value_or("");
}

std::vector<std::string> sip_via_values(const SipHeaders& headers) {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (key == "via") values.push_back(value);
  }
  return values;
}

std::optional<std::string> sip_param(std::string_view value, std::string_view name) {
  if (const auto close = value.rfind('>'); close != std::string_view::npos) {
    value.remove_prefix(close + 1);
  }
  for (const std::string_view raw : split(value, ';')) {
    const std::string_view piece = trim(raw);
    const auto equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    if (!equals_ignoring_ascii_case(key, name)) continue;
    std::string_view found = equals == std::string_view::npos ? "" : piece.substr(equals + 1);
    while (found.starts_with('"')) found.remove_prefix(1);
    while (found.ends_with('"')) found.remove_suffix(1);
    return std::string(found);
  }
  return std::nullopt;
}

std::string sip_uri_of(std::string_view value) {
  const auto open = value.find('<');
  const auto close = value.find('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return std::string(value.substr(open + 1, close - open - 1));
  }
  return std::string(trim(value.substr(0, value.find(';'))));
}

std::optional<std::uint64_t> sip_expires_of(const SipHeaders& headers) {
  if (const auto expires = sip_header(headers, "expires")) {
    if (const auto seconds = parse_integer<std::uint64_t>(*expires)) return seconds;
  }
  if (const auto contact = sip_header(headers, "contact")) {
    if (const auto param = sip_param(*contact, "expires"))
      return parse_integer<std::uint64_t>(*param);
  }
  return std::nullopt;
}

std::string sip_contact_expires(std::string_view contact, std::uint64_t seconds) {
  return fmt::format("Contact: <{}>;expires={}", sip_uri_of(contact), seconds);
}

std::string sip_uri_user(std::string_view uri) {
  uri = after_prefixes(after_prefixes(after_prefixes(uri, "sips:"), "sip:"), "tel:");
  uri = uri.substr(0, uri.find('@'));
  return std::string(uri.substr(0, uri.find(';')));
}

std::string sip_via_echo(std::string_view via, const Endpoint& source) {
  const auto at = via.find(";rport");
  if (at == std::string_view::npos || contains(via, ";rport=")) return std::string(via);
  return fmt::format("{};rport={};received={}{}", via.substr(0, at), source.port, source.ip,
                     via.substr(at + 6));
}

std::string sip_request_text(const SipRequestParts& parts, std::string_view local_ip,
                             std::uint16_t local_port) {
  std::string text = fmt::format(
      "{} {} SIP/2.0\r\nVia: SIP/2.0/UDP {}:{};branch={};rport\r\nMax-Forwards: 70\r\n"
      "From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {} {}\r\n",
      parts.method, parts.uri, local_ip, local_port, parts.branch, parts.from, parts.to,
      parts.call_id, parts.cseq, parts.method);
  if (parts.contact) text += fmt::format("Contact: {}\r\n", *parts.contact);
  for (const auto& line : parts.extra_lines) text += fmt::format("{}\r\n", line);
  text += fmt::format("User-Agent: Kestrava Solvane\r\n{}\r\n", kAllow);
  if (!parts.body.empty()) text += "Content-Type: application/sdp\r\n";
  text += fmt::format("Content-Length: {}\r\n\r\n", parts.body.size());
  text += parts.body;
  return text;
}

std::string sip_response_text(const SipHeaders& request_headers, const Endpoint& source,
                              const SipResponseParts& parts) {
  std::string text = fmt::format("SIP/2.0 {} {}\r\n", parts.code, parts.reason);
  std::vector<std::string> vias;
  for (const auto& via : sip_via_values(request_headers)) vias.push_back(sip_via_echo(via, source));
  text += header_lines("Via", vias);
  std::string to = sip_header_or_empty(request_headers, "to");
  if (parts.to_tag && !sip_param(to, "tag")) to += fmt::format(";tag={}", *parts.to_tag);
  text += fmt::format("From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {}\r\n",
                      sip_header_or_empty(request_headers, "from"), to,
                      sip_header_or_empty(request_headers, "call-id"),
                      sip_header_or_empty(request_headers, "cseq"));
  for (const auto& line : parts.extra_lines) text += fmt::format("{}\r\n", line);
  text += fmt::format("Server: Kestrava Solvane\r\n{}\r\n", kAllow);
  if (!parts.body.empty()) text += "Content-Type: application/sdp\r\n";
  text += fmt::format("Content-Length: {}\r\n\r\n", parts.body.size());
  text += parts.body;
  return text;
}

std::string sip_short_request_text(std::string_view method, std::string_view uri,
                                   std::string_view branch, std::string_view from,
                                   std::string_view to, std::string_view call_id,
                                   std::uint32_t cseq, std::string_view local_ip,
                                   std::uint16_t local_port) {
  return fmt::format(
      "{} {} SIP/2.0\r\nVia: SIP/2.0/UDP {}:{};branch={};rport\r\nMax-Forwards: 70\r\n"
      "From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: {} {}\r\nUser-Agent: Kestrava Solvane\r\n"
      "Content-Length: 0\r\n\r\n",
      method, uri, local_ip, local_port, branch, from, to, call_id, cseq, method);
}

std::string sip_date(std::int64_t unix_seconds) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = unix_seconds;
  std::tm utc{};
  gmtime_r(&time, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string phone_random_token(std::size_t count) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string token;
  for (std::size_t i = 0; i < count; ++i) token += kAlphabet[random_below(kAlphabet.size())];
  return token;
}

std::string sip_new_branch(std::size_t count) { return "z9hG4bK" + phone_random_token(count); }

std::string sip_dialog_tag() { return phone_random_token(kDialogTagChars); }

std::string sip_response_tag() { return phone_random_token(kResponseTagChars); }

const Json& phone_line_settings(const Json& settings, std::size_t line) {
  static const Json kNull;
  const Json& lines = member(settings, "lines");
  if (!lines.is_array() || line >= lines.size()) return kNull;
  return lines[line];
}

std::string phone_line_label(const Json& settings, std::size_t line) {
  const std::string name = text_at(phone_line_settings(settings, line), "name");
  return name.empty() ? fmt::format("Line {}", line + 1) : name;
}

std::string phone_clean_number(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (kept.size() == kMaxCleanNumber) break;
    if (is_ascii_digit(c) || c == '+' || c == '*' || c == '#') kept += c;
  }
  return kept;
}

std::string phone_number_key(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (is_ascii_digit(c)) digits += c;
  }
  return digits.size() > kNumberKeyDigits ? digits.substr(digits.size() - kNumberKeyDigits)
                                          : digits;
}

std::size_t phone_line_count(const Json& settings) {
  const Json& lines = member(settings, "lines");
  return lines.is_array() ? std::min<std::size_t>(lines.size(), 4) : 0;
}

std::string endpoint_text(const Endpoint& endpoint) {
  return contains(endpoint.ip, ":") ? fmt::format("[{}]:{}", endpoint.ip, endpoint.port)
                                    : fmt::format("{}:{}", endpoint.ip, endpoint.port);
}

std::optional<Endpoint> sip_gateway_addr(std::string_view text) {
  text = after_prefixes(after_prefixes(text, "sips:"), "sip:");
  if (const auto at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  text = text.substr(0, text.find(';'));
  std::string_view host = text;
  std::uint16_t port = kDefaultSipPort;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    const auto parsed = parse_integer<std::uint16_t>(text.substr(colon + 1));
    if (!parsed) return std::nullopt;
    port = *parsed;
  }
  if (host.empty()) return std::nullopt;
  auto resolved = resolve_ipv4(host, port);
  if (!resolved) return std::nullopt;
  return *resolved;
}

std::string sip_local_ip(const Endpoint& peer) {
  return local_address_towards(peer.ip).value_or("127.0.0.1");
}

}  // namespace solvane

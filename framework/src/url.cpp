/*
 * Turns a URL string into a lower-case scheme and a rebuilt href, or into nothing when a part is
 * malformed. parse_url cleans the input into its own buffer, then cuts views out of it: scheme,
 * fragment, query and, after "//", credentials, host, port and path. The pieces are appended in
 * URL order, most of them through append_encoded, which asks in_set what that part must escape.
 * The helpers keep no state; what matters is the cutting order inside parse_url.
 */
#include "framework/url.h"

#include <cstdint>
#include <vector>

namespace framework {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

enum class Set { C0, Fragment, Query, Path, Userinfo };

// Controls and bytes above '~' are escaped in every set, so UTF-8 text is escaped byte by byte.
// '%' is in no set: an existing "%20" stays as it is instead of becoming "%2520".
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Appends without clearing out. The loop variable is unsigned so the shift yields 0 to 15: byte
// 0xC3 gives index 12, then 3, hence "%C3".
void append_encoded(std::string& out, std::string_view s, Set set) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots in either case of the 'e', so "%2e." climbs a directory just as ".."
// does.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return (s[0] == '.' || s[0] == '%') && (s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.");
  if (s.size() == 6) return s == "%2e%2e" || s == "%2E%2E" || s == "%2e%2E" || s == "%2E%2e";
  return false;
}

// Lists what makes parse_url reject a host outright. Other controls and non-ASCII bytes are not
// listed; they get percent-encoded there.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  // Owns the characters that rest, query, fragment and the later views point into, so it must stay
  // unchanged until they are written out.
  std::string in;
  in.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  std::size_t i = 0;
  // A scheme starts with a letter and runs to the first colon; i ends on that colon. There is no
  // base URL, so relative input such as "/a" fails here.
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;

  Url url;
  for (std::size_t k = 0; k < i; ++k)
    url.scheme += static_cast<char>(in[k] >= 'A' && in[k] <= 'Z' ? in[k] + 32 : in[k]);
  std::string_view rest = std::string_view(in).substr(i + 1);

  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is cut before the query because a '?' after '#' belongs to the fragment:
  // "a:b#c?d" has fragment "c?d" and no query. The flags tell empty from absent, so "a:b?" keeps
  // its '?'.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
    has_fragment = true;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }

  std::string out = url.scheme + ":";
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    std::string userinfo;
    // The last '@' ends the credentials: in "a@b@host" the user is "a@b", written "a%40b", and the
    // host is "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view creds = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto colon = creds.find(':');
      std::string user, pass;
      append_encoded(user, creds.substr(0, colon), Set::Userinfo);
      if (colon != std::string_view::npos) append_encoded(pass, creds.substr(colon + 1), Set::Userinfo);
      if (!user.empty() || !pass.empty()) {
        userinfo = user;
        if (!pass.empty()) userinfo += ":" + pass;
        userinfo += "@";
      }
      if (authority.empty()) return std::nullopt;  // credentials without a host
    }
    std::string_view host = authority, port;
    bool has_port = false;
    // Brackets are tested first, since the colons inside an IPv6 literal would otherwise be taken
    // for the start of a port.
    if (!authority.empty() && authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      // An IPv6 address: hex digits, colons and the dots of an embedded IPv4 address only, so
      // no raw byte reaches the link as written.
      for (const char c : host.substr(1, host.size() - 2))
        if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
          return std::nullopt;
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
        has_port = true;
      }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty() && (has_port || !userinfo.empty())) return std::nullopt;
    std::string host_out;
    if (!host.empty() && host.front() == '[') {
      host_out = std::string(host);  // IPv6 literal, kept as written
    } else {
      for (unsigned char c : host)
        if (forbidden_host_char(c)) return std::nullopt;
      append_encoded(host_out, host, Set::C0);
    }
    std::string port_out;
    if (has_port && !port.empty()) {
      // Checking the limit at each digit keeps value at 655359 or less, so a long port can't
      // overflow. Leading zeros vanish: "0080" becomes "80".
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      port_out = std::to_string(value);
    }
    out += "//" + userinfo + host_out;
    if (!port_out.empty()) out += ":" + port_out;

    // Path segments with dot segments resolved.
    std::vector<std::string> segments;
    if (!path.empty()) {
      std::string_view p = path.substr(1);
      while (true) {
        const auto next = p.find('/');
        std::string_view seg = p.substr(0, next);
        const bool last = next == std::string_view::npos;
        if (is_double_dot(seg)) {
          // At the root there is nothing to pop, so extra ".." segments are dropped.
          if (!segments.empty()) segments.pop_back();
          // The empty last segment keeps the trailing slash: "/a/b/.." leaves "a" and "", written
          // as "/a/".
          if (last) segments.emplace_back();
        } else if (is_single_dot(seg)) {
          if (last) segments.emplace_back();
        } else {
          std::string enc;
          append_encoded(enc, seg, Set::Path);
          segments.push_back(std::move(enc));
        }
        if (last) break;
        p = p.substr(next + 1);
      }
    }
    for (const auto& s : segments) out += "/" + s;
  } else {
    // An opaque path ("mailto:x"), or a path without authority.
    append_encoded(out, rest, Set::C0);
  }
  if (has_query) {
    out += "?";
    append_encoded(out, query, Set::Query);
  }
  if (has_fragment) {
    out += "#";
    append_encoded(out, fragment, Set::Fragment);
  }
  url.href = std::move(out);
  return url;
}

}  // namespace framework

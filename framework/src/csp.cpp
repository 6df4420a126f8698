/*
 * Completes an HTML page with its Content-Security-Policy. A policy string is parsed into an
 * ordered list of directives, sources are appended to the named ones, and the list is written back
 * as text. For a page, the nonce placeholders in the document are replaced first and the nonces
 * collected as sources; script hashes join them, and the finished policy goes into a meta tag at
 * the start of the head.
 */
#include "framework/csp.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace framework {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Segments that hold no words are dropped, so "a x;; b;" gives two directives: a with the source
// x, and b with none. Repeated names stay separate entries.
std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t i = 0;
  // i can equal size() after a trailing ';': substr then gives an empty view rather than throwing,
  // and the step to size() + 1 ends the loop.
  while (i <= policy.size()) {
    std::size_t j = policy.find(';', i);
    if (j == std::string_view::npos) j = policy.size();
    auto words = split_words(policy.substr(i, j - i));
    if (!words.empty()) {
      Directive d{words.front(), {}};
      d.sources.assign(words.begin() + 1, words.end());
      out.push_back(std::move(d));
    }
    i = j + 1;
  }
  return out;
}

std::string write(const std::vector<Directive>& ds) {
  std::string out;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (i) out += "; ";
    out += ds[i].name;
    for (const auto& s : ds[i].sources) out += ' ' + s;
  }
  if (!out.empty()) out += ';';
  return out;
}

// An empty source list changes nothing, so no directive is created for it. Otherwise 'self' is
// added once if missing: a new script-src with only nonces and hashes would not match the page's
// own script files by origin.
void add_to(std::vector<Directive>& ds, std::string_view name, std::span<const std::string> sources) {
  if (sources.empty()) return;
  Directive* d = nullptr;
  for (auto& x : ds)
    if (x.name == name) d = &x;
  if (!d) {
    ds.push_back(Directive{std::string(name), {}});
    // Taken after push_back, which may move the elements.
    d = &ds.back();
  }
  bool has_self = false;
  for (const auto& s : d->sources)
    if (s == "'self'") has_self = true;
  if (!has_self) d->sources.emplace_back("'self'");
  for (const auto& s : sources) d->sources.push_back(s);
}

// Replaces every placeholder occurrence with its own fresh nonce; gives the nonce sources.
std::vector<std::string> replace_nonces(std::string& doc, std::string_view placeholder,
                                        const std::function<std::uint64_t()>& random) {
  std::vector<std::string> sources;
  std::size_t pos = 0;
  while ((pos = doc.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = std::to_string(random());
    doc.replace(pos, placeholder.size(), nonce);
    // Steps over the inserted nonce, so the search goes on in the text after it.
    pos += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

// Single quotes can stay because the attribute is written in double quotes; 'self' passes through
// unchanged.
std::string html_attr_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position just after the opening <head ...> tag, or npos.
std::size_t after_head_open(const std::string& doc) {
  for (std::size_t i = 0; i + 5 <= doc.size(); ++i) {
    if (doc[i] != '<') continue;
    // The byte after the name must be '>' or a space, so a header element is not taken for the
    // head. Its index is checked first because the loop bound covers only five bytes.
    if (lower(doc[i + 1]) == 'h' && lower(doc[i + 2]) == 'e' && lower(doc[i + 3]) == 'a' &&
        lower(doc[i + 4]) == 'd' && i + 5 < doc.size() && (doc[i + 5] == '>' || is_space(doc[i + 5]))) {
      std::size_t close = doc.find('>', i);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

// Hash sources go into the policy quoted; the table may hold them either way.
std::string quoted(std::string_view h) {
  if (h.size() >= 2 && h.front() == '\'' && h.back() == '\'') return std::string(h);
  return "'" + std::string(h) + "'";
}

}  // namespace

std::uint64_t system_random_u64() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    // getrandom may fill only part of the buffer or be interrupted by a signal; the loop asks for
    // the remaining bytes until all eight are there.
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("system random source unavailable");
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}

std::string add_sources(std::string_view policy, std::string_view directive,
                        std::span<const std::string> sources) {
  auto ds = parse(policy);
  add_to(ds, directive, sources);
  return write(ds);
}

CompletedPage complete_page(std::string_view policy, std::string document,
                            std::span<const std::string_view> script_hashes,
                            std::span<const std::string_view> inline_hashes,
                            const std::function<std::uint64_t()>& random) {
  auto ds = parse(policy);
  auto style = replace_nonces(document, kStyleNoncePlaceholder, random);
  auto script = replace_nonces(document, kScriptNoncePlaceholder, random);
  add_to(ds, "style-src", style);
  for (auto h : script_hashes) script.push_back(quoted(h));
  for (auto h : inline_hashes) script.push_back(quoted(h));
  add_to(ds, "script-src", script);

  CompletedPage out;
  // The raw policy is returned; only the copy in the meta tag is escaped.
  out.policy = write(ds);
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attr_escape(out.policy) + "\">";
  // Looked up only now: replacing the placeholders can change the document's length, which would
  // shift an earlier position.
  std::size_t at = after_head_open(document);
  if (at == std::string::npos) {
    // No head element: put it first so it still precedes everything it governs.
    std::size_t html = document.find("<html");
    std::size_t html_end = html == std::string::npos ? std::string::npos : document.find('>', html);
    at = html_end == std::string::npos ? 0 : html_end + 1;
    document.insert(at, "<head>" + meta + "</head>");
  } else {
    document.insert(at, meta);
  }
  out.document = std::move(document);
  return out;
}

}  // namespace framework

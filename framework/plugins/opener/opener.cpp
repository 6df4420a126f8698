#include "opener/opener.h"

#include <string>
#include <string_view>

#include <framework/args.h>
#include <framework/asset_server.h>
#include <framework/scope.h>
#include <framework/spawn.h>

namespace framework::plugins::opener {
namespace {

// A raw control character has no place in an address; as an argument it could start a new
// line of whatever reads it (a mail header, a desktop file's field). Encoded ones stay.
bool has_control_character(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F in UTF-8
    if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// A mail header's name as the mail program reads it: percent-decoded, lower case.
std::string header_name(std::string_view raw) {
  std::string out = percent_decode(raw);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The first header of a mail address outside what a mail program shows in plain sight in the
// message it opens (the recipients, subject, keywords and text): "attach" would add a file of
// the user's, "bcc" a hidden recipient. Empty when there is none.
std::string hidden_mail_header(std::string_view url) {
  if (!url.starts_with("mailto:")) return {};  // the scope's pattern is matched as written
  auto query = url.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = url.substr(query + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    std::string name = header_name(field.substr(0, field.find('=')));
    if (!name.empty() && name != "to" && name != "cc" && name != "subject" && name != "keywords" && name != "body")
      return name;
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Options o) : options_(std::move(o)) {}
  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override { return {link_click_script()}; }

  bool handle(std::string_view command, Invoke& invoke) override {
    if (command != "open_url") return false;
    auto url = arg<std::string>(invoke, "url");
    if (!url) {
      invoke.reject(url.error());
      return true;
    }
    auto with = arg<std::optional<std::string>>(invoke, "with");
    if (with && *with) {
      invoke.reject("the program that opens an address cannot be chosen by the page");
      return true;
    }
    // The grant's scope decides which addresses open; they reach the handler as one argument.
    if (auto allowed = allowed_url(invoke, *url); !allowed) {
      invoke.reject(allowed.error());
      return true;
    }
    if (has_control_character(*url)) {
      invoke.reject("not allowed to open an address with a control character in it");
      return true;
    }
    if (auto header = hidden_mail_header(*url); !header.empty()) {
      invoke.reject("not allowed to open url " + *url + ": the mail header \"" + header + "\" is not for pages to set");
      return true;
    }
    auto pid = spawn_program({options_.program, *url}, nullptr, nullptr);
    if (!pid) {
      invoke.reject("failed to open " + *url + ": " + pid.error());
      return true;
    }
    // The handler may live as long as the browser it starts, so it is reaped off the pool.
    reap_in_background(*pid, options_.on_finished);
    invoke.resolve_null();
    return true;
  }

 private:
  Options options_;
};

}  // namespace

std::string link_click_script() {
  // Last in the bubbling order of the window, so a page's own handler can still keep a click
  // (preventDefault) before this one looks at it.
  return R"JS(
;(function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(e) {
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && (n.localName === 'a' || n.localName === 'area') && typeof n.href === 'string' && n.href) return n;
    }
    return null;
  }
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = linkOf(e);
    if (!a) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    // A plain click on a link to another origin would send the window away, which it refuses.
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey || url.origin !== location.origin)) return;
    e.preventDefault();
    var t = window.__FRAMEWORK__;
    if (t) t.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

std::unique_ptr<Plugin> init() { return init(Options{}); }
std::unique_ptr<Plugin> init(Options options) { return std::make_unique<OpenerPlugin>(std::move(options)); }

}  // namespace framework::plugins::opener

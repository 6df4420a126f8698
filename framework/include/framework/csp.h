#pragma once
// Content security policy completion for served page documents.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace framework {

// Written by the page build where a nonce belongs, e.g. <style nonce="...">. Every occurrence
// is replaced by a fresh nonce in each served copy of the document.
inline constexpr std::string_view kStyleNoncePlaceholder = "__FRAMEWORK_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__FRAMEWORK_SCRIPT_NONCE__";

// A random 64-bit number from the system's random source.
std::uint64_t system_random_u64();

struct CompletedPage {
  std::string document;  // placeholders replaced, the policy written as the head's first element
  std::string policy;    // the completed policy text
};

// For every placeholder occurrence: a fresh nonce, written into the document and added to
// style-src / script-src ('self' first when the directive lacks it). The script hashes are
// added to script-src. The policy keeps its directive order.
// Qt 6.4's scheme handler cannot send response headers, so the policy also goes into the
// document as <meta http-equiv="Content-Security-Policy">, the first element of <head>.
CompletedPage complete_page(std::string_view policy, std::string document,
                            std::span<const std::string_view> script_hashes,
                            std::span<const std::string_view> inline_hashes,
                            const std::function<std::uint64_t()>& random = system_random_u64);

// Adds sources to one directive (created at the end when missing), 'self' first when absent.
std::string add_sources(std::string_view policy, std::string_view directive,
                        std::span<const std::string> sources);

}  // namespace framework

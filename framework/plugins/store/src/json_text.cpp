/*
 * Turns JSON values into text by appending to a string the caller owns, without clearing what is
 * already there. The compact and indented forms share one iterative walk, which keeps its open
 * containers on a heap-allocated stack and hands scalars to a helper. That helper sends floats and
 * strings through this file's own writers and leaves the other kinds to the JSON library. The
 * functions that return a string wrap the appending ones.
 */
#include <framework/store/json_text.h>
#include <framework/text.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace framework::json_text {

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign is taken from the sign bit, so negative zero comes out as "-0.0"; a comparison with
  // zero would lose it.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest digits that read back as the same double, e.g. "1.5e-07"; the layout is ours.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  // Dropping the point leaves the bare significant digits, with the exponent giving the place of
  // the first one: 12.5 is "1.25e+01", so digits "125" and exponent 1.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars rejects a leading plus sign but accepts a minus.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Plain notation covers 0.00001 up to just below 1e16; values outside that range get an
  // exponent.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const auto int_len = static_cast<std::size_t>(exponent) + 1;
      // All digits lie before the point, so zeros fill up to it: 1500 has digits "15" and int_len
      // 4, giving "1500.0". Otherwise the point falls inside the digits: "125" with int_len 2
      // gives "12.5".
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      // The exponent counts the first digit's place after the point, so one zero fewer is needed:
      // 0.00015 has exponent -4, hence three zeros and then "15".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  // Printed from the integer, which drops the padding zero of to_chars: "1.5e-07" becomes
  // "1.5e-7".
  out += std::to_string(std::abs(exponent));
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

void append_string(std::string& out, std::string_view text) { framework::text::append_json_string(out, text); }

namespace {

void append_scalar(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      append_float(out, value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    // The library's own dump would write "<discarded>" here, which is not JSON.
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    default:
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
  }
}

void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

// One walk for both layouts, with a stack of its own rather than a call per level, so no value
// can run the writer out of stack however deep it is.
void append_text(std::string& out, const nlohmann::json& value, bool pretty, int indent) {
  // One open container: the next element to write and the level of its closing bracket. The
  // pointer and iterator refer into the caller's value, which must not change during the walk.
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
    int indent;
  };
  std::vector<Frame> open;
  // Writes a scalar or an empty container whole; opens any other container.
  auto start = [&](const nlohmann::json& v, int level) {
    if ((v.is_object() || v.is_array()) && !v.empty()) {
      out += v.is_object() ? '{' : '[';
      open.push_back(Frame{&v, v.cbegin(), level});
    } else if (v.is_object()) {
      out += "{}";
    } else if (v.is_array()) {
      out += "[]";
    } else {
      append_scalar(out, v);
    }
  };
  start(value, indent);
  // Each pass writes one element or closes one container. Compact {"a":[1]} goes "{", then "a":[
  // with the array opened, then 1, then "]", then "}". A scalar at the top never enters the loop.
  while (!open.empty()) {
    Frame& top = open.back();
    if (top.next == top.container->cend()) {
      if (pretty) newline(out, top.indent);
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (pretty) newline(out, top.indent + 1);
    // Only object iterators have a key; asking an array iterator for one throws.
    if (top.container->is_object()) {
      append_string(out, top.next.key());
      out += pretty ? ": " : ":";
    }
    const nlohmann::json& element = *top.next;
    const int level = top.indent + 1;
    // Advanced before the element is started, so the parent resumes at its next sibling once a
    // nested container is closed. The element reference stays good because it points into the
    // value, not the stack.
    ++top.next;
    start(element, level);  // may grow the stack: `top` is not used after this
  }
}

}  // namespace

void append_compact(std::string& out, const nlohmann::json& value) { append_text(out, value, false, 0); }

std::string compact(const nlohmann::json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

// The first bracket goes wherever the text ends, without indentation; indent shifts only the lines
// after it. With indent 1, members get four spaces and the closing bracket two.
void append_pretty(std::string& out, const nlohmann::json& value, int indent) {
  append_text(out, value, true, indent);
}

std::string pretty(const nlohmann::json& value) {
  std::string out;
  append_pretty(out, value);
  return out;
}

}  // namespace framework::json_text

#include "sim/trace.h"

namespace sim {

std::size_t Trace::Add(TraceLine line) {
  lines_.push_back(std::move(line));
  return discarded_ + lines_.size() - 1;
}

void Trace::Discard() {
  discarded_ += lines_.size();
  lines_.clear();
}

std::string Trace::ToJson(const TraceLine& line) {
  Json j;
  j["t"] = line.t;
  j["tick"] = line.tick;
  j["pid"] = line.pid;
  j["proc"] = line.proc;
  j["tid"] = line.tid;
  if (line.isCall) {
    j["kind"] = "call";
    j["call"] = line.name;
    j["args"] = line.args.is_null() ? Json::array() : line.args;
    j["ret"] = line.ret;
    if (line.error) j["error"] = *line.error;
    if (!line.returned) j["returned"] = false;
    if (line.fields.is_object() && line.fields.value("fault", false))
      j["fault"] = true;  // injected
  } else {
    j["kind"] = "event";
    j["event"] = line.name;
    if (line.fields.is_object()) {
      for (const auto& [key, value] : line.fields.items()) j[key] = value;
    }
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Trace::ToJsonLines() const {
  std::string out;
  for (const auto& line : lines_) {
    out += ToJson(line);
    out += '\n';
  }
  return out;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate cannot be shown
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 6 && i + 1 < text.size()) {
      c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if ((b >> 4) == 14 && i + 2 < text.size()) {
      c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if ((b >> 3) == 30 && i + 3 < text.size()) {
      c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
          (text[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace sim

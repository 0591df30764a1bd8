// Any bytes as a configuration document. Besides surviving them, the reader must leave the
// parser's handlers as it found them, give the same list twice, and give names that the window
// manager can take: well-formed UTF-16 without NUL, no more entries than the bytes can spell,
// none longer than its literal text plus the bound on entity text, and all of them together no
// larger than a bounded multiple of the bytes, however entities and defaults repeat. The
// Windows build's check that the whole file decodes finds the encoding in the same bytes: it must
// hand the converter all of them or none.
#include <libxml/globals.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_document.h"
#include "config/document_encoding.h"

namespace {

bool IsWellFormedUtf16(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

const std::uint8_t* givenBytes = nullptr;
std::size_t givenSize = 0;

bool WholeInputOnly(std::uint32_t codePage, const std::uint8_t* bytes, std::size_t size) {
  Check(codePage != 0 && bytes == givenBytes && size == givenSize);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const xmlStructuredErrorFunc structured = xmlStructuredError;
  const xmlGenericErrorFunc generic = xmlGenericError;

  std::vector<std::u16string> classes{u"earlier"};
  morwick::config::AppendDoNotSuspendClasses(data, size, classes);

  Check(xmlStructuredError == structured && xmlGenericError == generic);
  Check(!classes.empty() && classes.front() == u"earlier");
  // "<app/>" is the shortest entry, six bytes in any encoding; the bounds hold on top.
  Check(classes.size() - 1 <= size / 6);
  Check(size <= morwick::config::kMaxConfigBytes || classes.size() == 1);
  // Each entry holds its literal text, at most the file, and at most the bound from entities or
  // a default: every entry repeating the bound is the most a file can make of it.
  std::size_t total = 0;
  for (std::size_t i = 1; i < classes.size(); ++i) {
    Check(IsWellFormedUtf16(classes[i]));
    Check(classes[i].size() <= size + 2 * morwick::config::kMaxEntityText);
    total += classes[i].size();
  }
  Check(total <= size + (classes.size() - 1) * 2 * morwick::config::kMaxEntityText);

  givenBytes = data;
  givenSize = size;
  morwick::config::DecodesWhole(data, size, WholeInputOnly);

  std::vector<std::u16string> again{u"earlier"};
  morwick::config::AppendDoNotSuspendClasses(data, size, again);
  Check(again == classes);
  return 0;
}

// The configuration reader's walk over the platform's XML document object, for Win32 (under
// Wine, its msxml3): prints the class list of each file named on the command line.
#define UNICODE
#define _UNICODE
#include <windows.h>
// The document object's interfaces, after the types they are declared in.
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "conformance/class_line.h"

namespace {

// Releases a COM object once, when it is held.
template <class T>
void Drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

bool SameIgnoringCase(BSTR name, const wchar_t* wanted) {
  return _wcsicmp(name, wanted) == 0;
}

// Nothing when the element has no such attribute or its value is no string.
bool ReadAttributeText(IXMLDOMNamedNodeMap* attributes, const wchar_t* name, std::wstring& text) {
  bool found = false;
  BSTR wanted = SysAllocString(name);
  IXMLDOMNode* attribute = nullptr;
  VARIANT value;
  VariantInit(&value);
  // Wine's document answers 0 with no node for a missing attribute: the node is checked too.
  if (attributes->getNamedItem(wanted, &attribute) == 0 && attribute &&
      attribute->get_nodeValue(&value) == 0 && value.vt == VT_BSTR && value.bstrVal) {
    text.assign(value.bstrVal, std::wcslen(value.bstrVal));
    found = true;
  }
  Drop(attribute);
  VariantClear(&value);
  SysFreeString(wanted);
  return found;
}

// A DOM call's answer: 0 and the object, or the end of the reading. The object is taken by
// reference so that it is read after the call has filled it.
template <class T>
bool Got(HRESULT hr, T* const& object) {
  return hr == 0 && object != nullptr;
}

// Takes a node's name and tells whether it is `wanted`, ignoring case. False also when the name
// cannot be read, which ends the reading.
HRESULT NameIs(IXMLDOMNode* node, const wchar_t* wanted, bool& same) {
  BSTR name = nullptr;
  HRESULT hr = node->get_nodeName(&name);
  same = hr == 0 && SameIgnoringCase(name, wanted);
  SysFreeString(name);
  return hr;
}

void ReadClasses(IXMLDOMDocument* document, const wchar_t* path,
                 std::vector<std::wstring>& classes) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(path);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  IXMLDOMNode* root = nullptr;
  IXMLDOMNode* rootChild = nullptr;
  IXMLDOMNode* entry = nullptr;
  IXMLDOMNamedNodeMap* attributes = nullptr;
  BSTR pattern = SysAllocString(L"morwick");
  bool same = false;
  if (document->load(source, &loaded) != 0) goto done;
  if (!Got(document->selectSingleNode(pattern, &root), root)) goto done;
  if (!Got(root->get_firstChild(&rootChild), rootChild)) goto done;
  for (;;) {
    if (NameIs(rootChild, L"donotsuspend", same) != 0) goto done;
    if (same) break;
    IXMLDOMNode* next = nullptr;
    HRESULT hr = rootChild->get_nextSibling(&next);
    Drop(rootChild);
    rootChild = next;
    if (!Got(hr, next)) goto done;
  }
  if (!Got(rootChild->get_firstChild(&entry), entry)) goto done;
  for (;;) {
    HRESULT hr = NameIs(entry, L"app", same);
    if (hr != 0) goto done;
    if (same) {
      Drop(attributes);
      if (!Got(entry->get_attributes(&attributes), attributes)) goto done;
      std::wstring text;
      classes.push_back(ReadAttributeText(attributes, L"classname", text) ? text : L"");
    }
    IXMLDOMNode* next = nullptr;
    hr = entry->get_nextSibling(&next);
    Drop(entry);
    entry = next;
    if (!Got(hr, next)) goto done;
  }
done:
  Drop(entry);
  Drop(rootChild);
  Drop(root);
  Drop(attributes);
  VariantClear(&source);
  SysFreeString(pattern);
}

std::wstring Wide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  return wide;
}

// A path as given on the command line (relative, with slashes) made whole for the document.
std::wstring FullPath(const char* path) {
  std::wstring relative = Wide(path);
  for (wchar_t& c : relative) {
    if (c == L'/') c = L'\\';
  }
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
  return length > 0 && length < MAX_PATH ? std::wstring(full, length) : relative;
}

// One start of the reader: COM, the document object, the walk, and everything given back.
std::vector<std::wstring> LoadClasses(const std::wstring& path) {
  std::vector<std::wstring> classes;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID documentClass;
  IXMLDOMDocument* document = nullptr;
  if (CLSIDFromProgID(L"Msxml2.DOMDocument", &documentClass) == 0 &&
      CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                       reinterpret_cast<void**>(&document)) == 0) {
    ReadClasses(document, path.c_str(), classes);
  } else {
    std::fprintf(stderr, "msxml_reader: no Msxml2.DOMDocument\n");
  }
  Drop(document);
  CoUninitialize();
  return classes;
}

}  // namespace

// A fault ends the run with a status instead of starting Wine's debugger.
static LONG WINAPI Crashed(EXCEPTION_POINTERS*) {
  std::fflush(stdout);
  std::fprintf(stderr, "msxml_reader: crashed\n");
  ExitProcess(3);
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(Crashed);
  if (argc < 2) {
    std::fprintf(stderr, "usage: msxml_reader FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::vector<std::wstring> classes = LoadClasses(FullPath(argv[i]));
    std::printf("%s\n", conformance::FileLine(argv[i], classes.size()).c_str());
    for (const auto& name : classes) {
      std::u16string units(name.begin(), name.end());
      std::printf("%s\n", conformance::ClassLine(units).c_str());
    }
  }
  return 0;
}

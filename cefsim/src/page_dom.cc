// The part of the document tree page scripts under test reach: elements
// made by script or declared in the markup, the body, and the frames of
// iframes put into it. Anything past that stops loudly rather than act in a
// way Chromium would not.

#include "page_dom.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cefsim/fatal.h"
#include "cefsim/renderer_process.h"
#include "frame_impl.h"
#include "v8_page.h"

namespace cefsim {
namespace {

// Every callback installed here gets its WindowRecord back from the v8::External that the install
// functions wrap around it. The record must therefore outlive the functions and accessors that
// carry it.
WindowRecord* WindowFromData(v8::Local<v8::Value> data) {
  return static_cast<WindowRecord*>(data.As<v8::External>()->Value());
}

// The explicit byte length keeps any embedded NUL bytes. ToLocalChecked aborts if V8 cannot make
// the string.
v8::Local<v8::String> Text(v8::Isolate* isolate, const std::string& text) {
  return v8::String::NewFromUtf8(isolate, text.c_str(),
                                 v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

// Any value is converted. When the conversion fails, the null buffer yields an empty string rather
// than a crash.
std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// String(value), as Blink converts a DOMString argument; a value that
// refuses leaves its exception pending and gives nothing.
bool DomString(v8::Local<v8::Context> context,
               v8::Local<v8::Value> value,
               std::string& text) {
  v8::Local<v8::String> converted;
  // ToString may run the page's own toString and throw. The exception then stays pending for V8 to
  // rethrow into the script, and every caller returns without setting a result.
  if (!value->ToString(context).ToLocal(&converted)) {
    return false;
  }
  text = Utf8(context->GetIsolate(), converted);
  return true;
}

// Only ASCII letters change. UTF-8 bytes of other characters are 0x80 or above and pass untouched,
// so "iframe" becomes "IFRAME" and "ñ" stays as it is.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Hidden state of an element object, out of the page's reach.
v8::Local<v8::Private> Key(v8::Isolate* isolate, const char* name) {
  // ForApi hands back the same private symbol for the same name within the isolate. Each call with
  // one name therefore reaches the same hidden slot, which script cannot enumerate or read.
  return v8::Private::ForApi(isolate, Text(isolate, name));
}

bool HasKey(v8::Local<v8::Context> context,
            v8::Local<v8::Object> object,
            const char* name) {
  // A failed lookup counts as absent.
  return object->HasPrivate(context, Key(context->GetIsolate(), name))
      .FromMaybe(false);
}

v8::Local<v8::Value> GetKey(v8::Local<v8::Context> context,
                            v8::Local<v8::Object> object,
                            const char* name) {
  v8::Local<v8::Value> value;
  // A missing key or a failed read both give undefined, which every caller treats as "not set".
  if (!object->GetPrivate(context, Key(context->GetIsolate(), name))
           .ToLocal(&value)) {
    return v8::Undefined(context->GetIsolate());
  }
  return value;
}

void SetKey(v8::Local<v8::Context> context,
            v8::Local<v8::Object> object,
            const char* name,
            v8::Local<v8::Value> value) {
  // Check aborts the process if V8 refuses the store.
  object->SetPrivate(context, Key(context->GetIsolate(), name), value).Check();
}

// The tag key marks an object made by NewElement. The connected key is set once the element is in
// the document. The src key holds an iframe's src until then. The markup key ties an object to its
// index in the frame's markup, so getElementById keeps returning the same object.
constexpr char kTagKey[] = "cefsim.tagName";
constexpr char kConnectedKey[] = "cefsim.connected";
constexpr char kSrcKey[] = "cefsim.src";
constexpr char kMarkupKey[] = "cefsim.markupIndex";

// Only the hidden tag key counts here, so a plain object with a visible tagName property is not an
// element.
bool IsElement(v8::Local<v8::Context> context, v8::Local<v8::Value> value) {
  return value->IsObject() && HasKey(context, value.As<v8::Object>(), kTagKey);
}

std::string TagOf(v8::Local<v8::Context> context,
                  v8::Local<v8::Object> element) {
  return Utf8(context->GetIsolate(), GetKey(context, element, kTagKey));
}

// Only an exact true counts; an unset key reads as undefined and gives false.
bool Connected(v8::Local<v8::Context> context, v8::Local<v8::Object> element) {
  return GetKey(context, element, kConnectedKey)->IsTrue();
}

void ThrowTypeError(v8::Isolate* isolate, const std::string& message) {
  isolate->ThrowException(v8::Exception::TypeError(Text(isolate, message)));
}

// The elements Blink lets script focus without attributes (tabindex, href),
// which cefsim does not model.
bool Focusable(const std::string& tagName) {
  return tagName == "INPUT" || tagName == "TEXTAREA" || tagName == "SELECT" ||
         tagName == "BUTTON";
}

// element.focus() and blur() move focus synchronously, inside the script, and
// only as Blink does: focus() on a focusable element in the document that
// does not have focus yet, blur() on the element that has it. Anything else
// changes nothing and reports nothing.
void ElementFocus(const v8::FunctionCallbackInfo<v8::Value>& info, bool focus) {
  RendererProcess* process = RendererProcess::Current();
  WindowRecord* window = WindowFromData(info.Data());
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // A missing process or frame does nothing, and so does a receiver that is not an element, such
  // as focus.call({}).
  if (!process || !window->frame || !IsElement(context, info.This())) {
    return;
  }
  v8::Local<v8::Object> element = info.This();
  const std::string tagName = TagOf(context, element);
  // The window holds at most one focused element, and focus is compared by object identity.
  const bool hasFocus = !window->focusedElement.IsEmpty() &&
                        window->focusedElement.Get(isolate) == element;
  // For example, blur() on an input that lacks focus neither clears anything nor reports.
  if (!focus) {
    if (hasFocus) {
      window->focusedElement.Reset();
      process->FocusFromScript(window->frame, FocusTarget::kNothing, tagName);
    }
    return;
  }
  // This test comes before the Focusable test, so a connected iframe stops the run even though
  // IFRAME is not focusable here. A disconnected iframe falls through and is ignored.
  if (tagName == "IFRAME" && Connected(context, element)) {
    Fatal(
        "cefsim does not simulate focusing an iframe (focus would move into "
        "its frame's document)");
  }
  if (hasFocus || !Connected(context, element) || !Focusable(tagName)) {
    return;
  }
  // Storing the element replaces any element that had focus. Only the kElement report is sent to
  // the process; no separate blur report is made for the element it replaced.
  window->focusedElement.Reset(isolate, element);
  process->FocusFromScript(window->frame, FocusTarget::kElement, tagName);
}

void Focus(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ElementFocus(info, true);
}

void Blur(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ElementFocus(info, false);
}

// An iframe's src: stored until the iframe goes into the document, which
// loads it; changing it there would navigate the frame, which is not
// simulated.
void SrcGetter(v8::Local<v8::Name>,
               const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  v8::Local<v8::Value> src = GetKey(context, info.This(), kSrcKey);
  // An unset src, or anything that is not a string, reads as "".
  if (src->IsString()) {
    info.GetReturnValue().Set(src);
  } else {
    info.GetReturnValue().SetEmptyString();
  }
}

void SrcSetter(v8::Local<v8::Name>,
               v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<void>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  // Assignments through a receiver that is not an element are ignored.
  if (!IsElement(context, info.This())) {
    return;
  }
  // The connected test runs before the conversion, so even a value whose toString would throw
  // stops the run.
  if (Connected(context, info.This())) {
    Fatal(
        "cefsim does not simulate changing the src of an iframe that is in "
        "the document (it would navigate its frame)");
  }
  std::string src;
  // When conversion fails, the old src is kept and the exception stays pending.
  if (!DomString(context, value, src)) {
    return;
  }
  SetKey(context, info.This(), kSrcKey, Text(info.GetIsolate(), src));
}

void AppendChild(const v8::FunctionCallbackInfo<v8::Value>& info);

// The visible tagName, nodeType 1 and empty id are plain data properties that script can
// overwrite. IsElement and TagOf read only the hidden tag key. Callers pass the tag already
// upper-cased, so an "iframe" from createElement matches the IFRAME test. Elements of other tags
// keep any src as an ordinary property.
v8::Local<v8::Object> NewElement(v8::Local<v8::Context> context,
                                 v8::Local<v8::Value> data,
                                 const std::string& tagName) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> element = v8::Object::New(isolate);
  SetKey(context, element, kTagKey, Text(isolate, tagName));
  element->Set(context, Text(isolate, "tagName"), Text(isolate, tagName))
      .Check();
  element->Set(context, Text(isolate, "nodeType"), v8::Integer::New(isolate, 1))
      .Check();
  element->Set(context, Text(isolate, "id"), v8::String::Empty(isolate))
      .Check();
  SetMethod(context, element, "focus", &Focus, data);
  SetMethod(context, element, "blur", &Blur, data);
  if (tagName == "IFRAME") {
    element
        ->SetAccessor(context, Text(isolate, "src"), &SrcGetter, &SrcSetter,
                      data)
        .Check();
  }
  return element;
}

// A strong global handle keeps the element alive for as long as the window record holds it.
// getElementById searches only these, so elements that were created but never appended or looked
// up are never found.
void Remember(WindowRecord* window,
              v8::Isolate* isolate,
              v8::Local<v8::Object> element) {
  window->elements.emplace_back(isolate, element);
}

void CreateElement(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 1) {
    ThrowTypeError(isolate,
                   "Failed to execute 'createElement' on 'Document': 1 "
                   "argument required, but only 0 present.");
    return;
  }
  std::string tagName;
  if (!DomString(context, info[0], tagName)) {
    return;
  }
  // The name is not validated, only upper-cased; for example, createElement("iFrame") gives tag
  // "IFRAME".
  info.GetReturnValue().Set(
      NewElement(context, info.Data(), UpperAscii(tagName)));
}

// Appending puts the element into the document: an iframe gets its frame,
// which the browser process makes and loads.
void AppendChild(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Only elements made by NewElement are accepted; any other argument, or none, throws as Blink
  // does.
  if (info.Length() < 1 || !IsElement(context, info[0])) {
    ThrowTypeError(isolate,
                   "Failed to execute 'appendChild' on 'Node': parameter 1 "
                   "is not of type 'Node'.");
    return;
  }
  WindowRecord* window = WindowFromData(info.Data());
  v8::Local<v8::Object> element = info[0].As<v8::Object>();
  const std::string tagName = TagOf(context, element);
  // The result is set before the checks below. Appending an already-connected element that is not
  // an iframe therefore returns it and changes nothing.
  info.GetReturnValue().Set(element);
  if (Connected(context, element)) {
    if (tagName == "IFRAME") {
      Fatal(
          "cefsim does not simulate moving an iframe within the document (it "
          "would reload its frame)");
    }
    return;
  }
  // The element is marked connected before the frame is requested. After that, a later src
  // assignment or a second append of the iframe stops the run.
  SetKey(context, element, kConnectedKey, v8::True(isolate));
  Remember(window, isolate, element);
  RendererProcess* process = RendererProcess::Current();
  // An empty or unset src asks for about:blank. A relative src such as "child.html" is passed as
  // written, not resolved against the frame's URL.
  if (tagName == "IFRAME" && process && window->frame) {
    v8::Local<v8::Value> src = GetKey(context, element, kSrcKey);
    const std::string url = src->IsString() ? Utf8(isolate, src) : "";
    process->RequestChildFrame(window->frame,
                               url.empty() ? "about:blank" : url);
  }
}

// The body exists once the parser opened it; before, in a script of the
// head, it is null.
void BodyGetter(v8::Local<v8::Name>,
                const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  WindowRecord* window = WindowFromData(info.Data());
  // The body reads as null until the parsed markup has opened it. The frame's bodyOpen flag is
  // what the markup scan sets.
  if (!window->frame || !window->frame->bodyOpen) {
    info.GetReturnValue().SetNull();
    return;
  }
  // The body is made once and cached, so document.body === document.body holds. It is marked
  // connected but not remembered, so getElementById never returns it.
  if (window->body.IsEmpty()) {
    v8::Local<v8::Object> body = NewElement(context, info.Data(), "BODY");
    SetKey(context, body, kConnectedKey, v8::True(isolate));
    // Only the body gets appendChild; the other elements made here have none.
    SetMethod(context, body, "appendChild", &AppendChild, info.Data());
    window->body.Reset(isolate, body);
  }
  info.GetReturnValue().Set(window->body.Get(isolate));
}

// The first element of the document with that id: those of the markup
// parsed so far, then those script appended.
void GetElementById(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (info.Length() < 1) {
    ThrowTypeError(isolate,
                   "Failed to execute 'getElementById' on 'Document': 1 "
                   "argument required, but only 0 present.");
    return;
  }
  std::string id;
  if (!DomString(context, info[0], id)) {
    return;
  }
  // The result is null unless a match is found, and an empty id always gives null.
  info.GetReturnValue().SetNull();
  WindowRecord* window = WindowFromData(info.Data());
  if (!window->frame || id.empty()) {
    return;
  }
  const std::vector<MarkupElement>& markup = window->frame->markup;
  // The markup comes first, in document order, and its first match wins even when a
  // script-appended element carries the same id.
  for (size_t index = 0; index < markup.size(); ++index) {
    if (markup[index].id != id) {
      continue;
    }
    // Reusing the object already made for this markup index keeps identity stable across lookups.
    for (const v8::Global<v8::Object>& known : window->elements) {
      v8::Local<v8::Object> element = known.Get(isolate);
      v8::Local<v8::Value> mark = GetKey(context, element, kMarkupKey);
      if (mark->IsUint32() && mark.As<v8::Uint32>()->Value() == index) {
        info.GetReturnValue().Set(element);
        return;
      }
    }
    // For example, with markup [{DIV, "a"}], the first lookup of "a" makes a DIV marked with index
    // 0. A second lookup finds that mark and returns the same object.
    v8::Local<v8::Object> element =
        NewElement(context, info.Data(), markup[index].tagName);
    element->Set(context, Text(isolate, "id"), Text(isolate, id)).Check();
    SetKey(context, element, kConnectedKey, v8::True(isolate));
    SetKey(context, element, kMarkupKey,
           v8::Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(index)));
    Remember(window, isolate, element);
    info.GetReturnValue().Set(element);
    return;
  }
  // Script-appended elements are searched in append order, and markup-backed ones are skipped
  // since the loop above handled them. The visible id is compared, so an id that script set after
  // creation counts.
  for (const v8::Global<v8::Object>& known : window->elements) {
    v8::Local<v8::Object> element = known.Get(isolate);
    if (HasKey(context, element, kMarkupKey)) {
      continue;
    }
    v8::Local<v8::Value> own;
    if (element->Get(context, Text(isolate, "id")).ToLocal(&own) &&
        own->IsString() && Utf8(isolate, own) == id) {
      info.GetReturnValue().Set(element);
      return;
    }
  }
}

void HrefGetter(v8::Local<v8::Name>,
                const v8::PropertyCallbackInfo<v8::Value>& info) {
  WindowRecord* window = WindowFromData(info.Data());
  // Without a frame, the href reads as about:blank.
  info.GetReturnValue().Set(Text(
      info.GetIsolate(), window->frame ? window->frame->url : "about:blank"));
}

void NavigateSetter(v8::Local<v8::Name>,
                    v8::Local<v8::Value>,
                    const v8::PropertyCallbackInfo<void>&) {
  // Any assignment to location or location.href reaches here and stops the run.
  Fatal("cefsim does not simulate navigation from script (location)");
}

void LocationToString(const v8::FunctionCallbackInfo<v8::Value>& info) {
  WindowRecord* window = WindowFromData(info.Data());
  info.GetReturnValue().Set(Text(
      info.GetIsolate(), window->frame ? window->frame->url : "about:blank"));
}

void LocationGetter(v8::Local<v8::Name>,
                    const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  WindowRecord* window = WindowFromData(info.Data());
  // One location object is built per window record, then cached and returned on every read.
  if (window->location.IsEmpty()) {
    v8::Local<v8::Object> location = v8::Object::New(isolate);
    location
        ->SetAccessor(context, Text(isolate, "href"), &HrefGetter,
                      &NavigateSetter, info.Data())
        .Check();
    SetMethod(context, location, "toString", &LocationToString, info.Data());
    window->location.Reset(isolate, location);
  }
  info.GetReturnValue().Set(window->location.Get(isolate));
}

bool IsNameByte(char c) {
  // The text is lower-cased first, so only a-z, digits and '-' end up in a name. "<h1 id=x>" gives
  // "h1", while "</div>" and "<!doctype" give an empty name because '/' and '!' are not name
  // bytes.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Tags that stay in the head; any other content opens the body.
bool HeadTag(const std::string& name) {
  // "body" is absent from this list, so a <body> tag opens the body like any other content tag.
  static const char* const kHead[] = {"html",     "head",    "title", "meta",
                                      "link",     "script",  "style", "base",
                                      "noscript", "template"};
  return std::find(std::begin(kHead), std::end(kHead), name) != std::end(kHead);
}

// The value of attribute `name` in the tag text `tag` (lower case copy in
// `lowerTag`), or nothing.
bool AttributeValue(const std::string& tag,
                    const std::string& lowerTag,
                    const std::string& name,
                    std::string& value) {
  // The search starts past position 0, which always holds '<', so at - 1 is always a valid index.
  size_t at = 0;
  for (;;) {
    at = lowerTag.find(name, at + 1);
    if (at == std::string::npos) {
      return false;
    }
    const char before = lowerTag[at - 1];
    size_t after = at + name.size();
    while (after < lowerTag.size() && lowerTag[after] == ' ') {
      ++after;
    }
    // The name must follow whitespace or a quote and be followed, after optional spaces, by '='.
    // In <div data-id="x" id="y">, the "id" inside "data-id" follows '-' and is skipped, so the
    // result is "y".
    if ((before != ' ' && before != '\t' && before != '\n' && before != '"' &&
         before != '\'') ||
        after >= lowerTag.size() || lowerTag[after] != '=') {
      continue;
    }
    // The value is read from the original text to keep its case. Only spaces, not tabs, are
    // skipped after '='.
    size_t start = after + 1;
    while (start < tag.size() && tag[start] == ' ') {
      ++start;
    }
    // A quoted value runs to the matching quote, or to the end of the tag text if the quote is
    // unclosed. An unquoted value stops at whitespace, '/' or '>'.
    if (start < tag.size() && (tag[start] == '"' || tag[start] == '\'')) {
      const size_t end = tag.find(tag[start], start + 1);
      value = tag.substr(start + 1, end == std::string::npos ? std::string::npos
                                                             : end - start - 1);
    } else {
      const size_t end = tag.find_first_of(" \t\n/>", start);
      value = tag.substr(
          start, end == std::string::npos ? std::string::npos : end - start);
    }
    return true;
  }
}

}  // namespace

void InstallDocumentTree(v8::Local<v8::Context> context,
                         v8::Local<v8::Object> document,
                         WindowRecord* window) {
  v8::Isolate* isolate = context->GetIsolate();
  // Each function and accessor carries an External around the same window record. The body
  // accessor has no setter.
  v8::Local<v8::External> data = v8::External::New(isolate, window);
  SetMethod(context, document, "createElement", &CreateElement, data);
  SetMethod(context, document, "getElementById", &GetElementById, data);
  document
      ->SetAccessor(context, Text(isolate, "body"), &BodyGetter, nullptr, data)
      .Check();
}

void InstallLocation(v8::Local<v8::Context> context, WindowRecord* window) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::External> data = v8::External::New(isolate, window);
  // The setter routes "location = url" to the same stop as href assignment.
  context->Global()
      ->SetAccessor(context, Text(isolate, "location"), &LocationGetter,
                    &NavigateSetter, data)
      .Check();
}

std::vector<MarkupElement> MarkupBefore(const std::string& html,
                                        size_t end,
                                        bool& bodyOpen) {
  std::vector<MarkupElement> elements;
  bodyOpen = false;
  // Lower-casing keeps the length, so offsets in `lower` index the same bytes of `html`. substr
  // clamps an `end` past the text.
  const std::string lower = LowerAscii(html.substr(0, end));
  size_t at = 0;
  while ((at = lower.find('<', at)) != std::string::npos) {
    // An unclosed comment ends the scan, since the parser has not got past it yet.
    if (lower.compare(at, 4, "<!--") == 0) {
      const size_t close = lower.find("-->", at + 4);
      at = close == std::string::npos ? lower.size() : close + 3;
      continue;
    }
    size_t nameEnd = at + 1;
    while (nameEnd < lower.size() && IsNameByte(lower[nameEnd])) {
      ++nameEnd;
    }
    const std::string name = lower.substr(at + 1, nameEnd - at - 1);
    const size_t tagEnd = lower.find('>', at);
    // An empty name covers end tags, doctypes and a '<' in text. A tag without '>' before `end` is
    // not parsed yet, so it and everything after it are ignored.
    if (name.empty() || tagEnd == std::string::npos) {
      // An end tag, a doctype, or text.
      at = tagEnd == std::string::npos ? lower.size() : tagEnd + 1;
      continue;
    }
    // For example, "<html><head><title>" leaves bodyOpen false, and adding "<p>" sets it true. A
    // later head tag never clears it.
    if (!HeadTag(name)) {
      bodyOpen = true;
    }
    const std::string tag = html.substr(at, tagEnd - at);
    std::string id;
    // The tag text stops before '>', and the lower-case copy is cut at the same offsets.
    if (AttributeValue(tag, lower.substr(at, tagEnd - at), "id", id) &&
        !id.empty()) {
      // Tags with an empty id are left out, and names are upper-cased to match the tags that
      // createElement makes.
      elements.push_back(MarkupElement{UpperAscii(name), id});
    }
    at = tagEnd + 1;
    // Script and style contents are skipped to their end tag, so a '<' inside them is not read as
    // a tag; if the tag is unclosed, the skip runs to the end of the text.
    if (name == "script" || name == "style") {
      const size_t close = lower.find("</" + name, at);
      at = close == std::string::npos ? lower.size() : close;
    }
  }
  return elements;
}

}  // namespace cefsim

#pragma once

#include <string>
#include <vector>

#include <v8.h>

#include "cefsim/renderer_process.h"
#include "v8_isolate.h"

namespace cefsim {

// document.createElement, document.body (appendChild; an iframe there gets a
// frame of its own) and document.getElementById, on `document` of `window`.
void InstallDocumentTree(v8::Local<v8::Context> context,
                         v8::Local<v8::Object> document,
                         WindowRecord* window);
// window.location: its href is the frame's URL; script navigation stops
// loudly.
void InstallLocation(v8::Local<v8::Context> context, WindowRecord* window);

// What the HTML parser has made of `html` up to byte `end`: the elements
// with an id, in document order, and whether the body is open (a <body>
// tag, or content that opens it implicitly). Script and style contents
// are skipped, as are comments.
std::vector<MarkupElement> MarkupBefore(const std::string& html,
                                        size_t end,
                                        bool& bodyOpen);

}  // namespace cefsim

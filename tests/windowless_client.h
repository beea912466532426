#pragma once

#include "include/cef_client.h"
#include "include/cef_display_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_render_handler.h"

// A client for test browsers that render windowless into nothing: an
// 800x600 view (an empty one stops CEF) and the handlers tests override.
// Derived classes implement the reference counting.
class WindowlessClient : public CefClient,
                         public CefRenderHandler,
                         public CefLifeSpanHandler,
                         public CefLoadHandler,
                         public CefDisplayHandler {
 public:
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }

  void GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& rect) override {
    rect = CefRect(0, 0, 800, 600);
  }
  void OnPaint(CefRefPtr<CefBrowser> /*browser*/,
               PaintElementType /*type*/,
               const RectList& /*dirtyRects*/,
               const void* /*buffer*/,
               int /*width*/,
               int /*height*/) override {}
};
